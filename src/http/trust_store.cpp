#include "http/trust_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "http/tls_library.h"
#include "support/write_fully.h"

namespace dlrate {
namespace {

// Far more than any bundle of CA certificates (the system's is some 200 KiB).
constexpr off_t maxCAFileBytes = off_t{16} << 20;

const char* fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The text of the regular file at `path`, or why there is none. Opened without blocking: a FIFO
// that no process writes to would hold the run up.
struct FileText {
    std::string text;
    std::string problem; // empty when read
};
FileText readCAFile(const std::string& path) {
    FileText file;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        file.problem = std::strerror(errno);
        return file;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        file.problem = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        file.problem = std::strerror(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        // Read again for the bundle when the first TLS transfer starts: only a regular file reads
        // the same twice.
        file.problem = "not a regular file";
    } else if (info.st_size > maxCAFileBytes) {
        file.problem = "larger than " + std::to_string(maxCAFileBytes >> 20) + " MiB";
    } else {
        file.text.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < file.text.size()) {
            ssize_t n = read(fd, file.text.data() + got, file.text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                file.problem = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        file.text.resize(got);
    }
    close(fd);
    return file;
}

// The certificates of the run's places, each once, in the order read. Files that cannot be read
// add nothing, as the system's own tools do: a server they would have vouched for then fails
// verification with the usual message.
class BundleText {
public:
    void addFile(const std::string& path) {
        FileText file = readCAFile(path);
        if (!file.problem.empty()) return;
        for (std::string_view block : certificateBlocks(file.text)) {
            if (!seen_.emplace(block).second) continue;
            text_.append(block);
            text_.push_back('\n');
        }
    }
    void addDirectory(const char* path) {
        DIR* dir = opendir(path);
        if (dir == nullptr) return;
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        closedir(dir);
        // The same bundle from one run to the next, whatever order the directory lists.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) addFile(std::string(path) + "/" + name);
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::unordered_set<std::string> seen_;
};

// A path libcurl can open that reads `text`: a memory file, gone with the process, so that no
// file is left behind and no other process can put one in its place.
std::string memoryFile(const std::string& text) {
    int fd = memfd_create("dlrate-trusted-cas", MFD_CLOEXEC);
    if (fd < 0) return {};
    if (!writeFully(fd, text)) {
        close(fd);
        return {};
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (access(path.c_str(), R_OK) != 0) {
        close(fd);
        return {};
    }
    return path; // open for the rest of the run
}

std::string makeBundle(const std::vector<std::string>& caFiles) {
    const char* file = fromEnvironment("SSL_CERT_FILE");
    std::string systemFile;
    if (file == nullptr) {
        CURL* probe = curl_easy_init();
        char* builtIn = nullptr;
        if (probe != nullptr && curl_easy_getinfo(probe, CURLINFO_CAINFO, &builtIn) == CURLE_OK &&
            builtIn != nullptr)
            systemFile = builtIn;
        curl_easy_cleanup(probe);
        file = systemFile.empty() ? nullptr : systemFile.c_str();
    }
    const char* dir = fromEnvironment("SSL_CERT_DIR");
    if (caFiles.empty() && dir == nullptr) return file != nullptr ? file : "";
    BundleText bundle;
    if (file != nullptr) bundle.addFile(file);
    // Checked when the options were read; they add to the places above, never replace them.
    for (const std::string& caFile : caFiles) bundle.addFile(caFile);
    if (dir != nullptr) bundle.addDirectory(dir);
    std::string path = memoryFile(bundle.text());
    // Without a memory file, the run trusts what it can name: fewer CAs, never more.
    return !path.empty() || file == nullptr ? path : std::string(file);
}

} // namespace

void useSharedTrustStore(CURL* easy, const std::vector<std::string>& caFiles) {
    // Every transfer of a run names the same files; the bundle is made by the first.
    static const std::string bundle = makeBundle(caFiles);
    curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.empty() ? nullptr : bundle.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, -1L);
}

std::optional<std::string> checkCAFile(std::string_view path) {
    std::string name(path);
    FileText file = readCAFile(name);
    if (!file.problem.empty()) return "open " + name + ": " + file.problem;
    // Counted as the TLS library reads a trust file.
    if (trustedCertificatesIn(file.text) == 0) return "no certificate in " + name;
    return std::nullopt;
}

std::vector<std::string_view> certificateBlocks(std::string_view pem) {
    static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::string_view> blocks;
    size_t at = 0;
    while ((at = pem.find(begin, at)) != std::string_view::npos) {
        size_t stop = pem.find(end, at + begin.size());
        if (stop == std::string_view::npos) break;
        stop += end.size();
        blocks.push_back(pem.substr(at, stop - at));
        at = stop;
    }
    return blocks;
}

} // namespace dlrate
