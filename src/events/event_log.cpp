#include "events/event_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "support/write_fully.h"

namespace dlrate {

Result<std::unique_ptr<EventLog>> EventLog::create(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        int code = errno;
        return Error{"open " + path + ": " + (code == EISDIR ? "is a directory" : strerror(code))};
    }
    return std::unique_ptr<EventLog>(new EventLog(fd));
}

EventLog::~EventLog() { close(fd_); }

void EventLog::write(std::string_view line) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (!closed_) (void)writeFully(fd_, line);
}

void EventLog::writeLast(std::string_view line) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return;
    (void)writeFully(fd_, line);
    closed_ = true;
}

int64_t EventLog::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace dlrate
