#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/result.h"

namespace dlrate {

// The events file of a run (-events): one JSON object per line, each line written whole with
// one write(2) under the log's lock, so that lines of different threads never mix and each is
// in the file as soon as it happened. Safe from any thread. A failed write (a full disk) ends
// the file at its last whole line and the log writes no more, but the run goes on, as on
// standard output: the file must not change the measurement.
class EventLog {
public:
    // Creates (or truncates) the file at `path`, mode 0644 less the umask. The error reads
    // "open PATH: reason"; a FIFO without a reader is refused at once.
    static Result<std::unique_ptr<EventLog>> create(const std::string& path);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Writes one whole line, its line feed included; nothing once the last line is out.
    void write(std::string_view line) noexcept;
    // Writes the run's last line: no line follows it, from any thread.
    void writeLast(std::string_view line) noexcept;

    // The wall clock events are stamped with, in nanoseconds since the epoch.
    static int64_t now() noexcept;

private:
    EventLog(int fd, bool regular) : fd_(fd), regular_(regular) {}
    void writeWhole(std::string_view line) noexcept; // under lock_

    int fd_;
    bool regular_; // a regular file, which a failed write can cut back
    std::mutex lock_;
    bool closed_ = false; // guarded by lock_
    off_t written_ = 0;   // the whole lines' bytes; guarded by lock_
};

} // namespace dlrate
