#include "events/event_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/write_fully.h"

namespace dlrate {

Result<std::unique_ptr<EventLog>> EventLog::create(const std::string& path) {
    // Without waiting: a FIFO nobody reads would hold the run in open(2) before it started.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        int code = errno;
        return Error{"open " + path + ": " +
                     (code == EISDIR  ? "is a directory"
                      : code == ENXIO ? "a FIFO that no process is reading"
                                      : strerror(code))};
    }
    // A FIFO that has a reader is written to as any file: each line whole.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    struct stat info {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    return std::unique_ptr<EventLog>(new EventLog(fd, regular));
}

EventLog::~EventLog() { close(fd_); }

void EventLog::write(std::string_view line) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (!closed_) writeWhole(line);
}

void EventLog::writeLast(std::string_view line) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return;
    writeWhole(line);
    closed_ = true;
}

void EventLog::writeWhole(std::string_view line) noexcept {
    if (writeFully(fd_, line)) {
        written_ += static_cast<off_t>(line.size());
        return;
    }
    // A full disk may take part of a line: the file is cut back to its last whole line and
    // written no more, so that it ends short but every line in it reads.
    if (regular_ && ftruncate(fd_, written_) == 0) lseek(fd_, written_, SEEK_SET);
    closed_ = true;
}

int64_t EventLog::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace dlrate
