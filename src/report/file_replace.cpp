#include "report/file_replace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dlrate::report {
namespace {

const char temporaryEnd[] = ".tmp.XXXXXX";

// `path` with the temporary ending, its last part cut so that the whole name fits in a folder
// entry: a name of 250 bytes, which the file system takes, has no room for the ending otherwise.
std::string temporaryName(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    size_t room = NAME_MAX - (sizeof temporaryEnd - 1);
    std::string name = path.substr(nameAt, room);
    return path.substr(0, nameAt) + name + temporaryEnd;
}

// Writes all of `content` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, const std::string& content) {
    for (size_t done = 0; done < content.size();) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

std::string replaceFile(const std::string& path, const std::string& content) {
    std::string temporary = temporaryName(path);
    int fd = mkstemp(temporary.data());
    if (fd < 0) return strerror(errno);
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && writeAll(fd, content);
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = errno;
    if (ok) return "";
    unlink(temporary.c_str());
    return strerror(error);
}

std::string writeFile(const std::string& path, const std::string& content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return strerror(errno);
    bool ok = writeAll(fd, content);
    int error = ok ? 0 : errno;
    // A file cut short is not left to look whole: one of its own is removed, one reached
    // through a link emptied (removing the name would remove the link). A device or a pipe
    // keeps what it took.
    struct stat opened = {};
    struct stat named = {};
    bool regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    bool linked = lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    // A network file system may report the failure of a write only here.
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (ok) return "";
    if (regular && !linked) unlink(path.c_str());
    if (regular && linked) (void)truncate(path.c_str(), 0);
    return strerror(error);
}

} // namespace dlrate::report
