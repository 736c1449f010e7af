#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace dlrate {

// Turns the user's interrupt (SIGINT, SIGTERM) into a call on a thread of its own, so that an
// interrupted run can still record what it measured. A second interrupt ends the process at
// once, with the status a shell gives a process that signal ended.
class InterruptWatch {
public:
    // Blocks both signals in the calling thread. Call it before any other thread starts, so that
    // every thread inherits the mask and only the watch takes them.
    static void blockSignals();

    // Starts watching; `onInterrupt` runs on the watch's thread with the signal's number.
    explicit InterruptWatch(std::function<void(int signal)> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Stops watching: once it returns, `onInterrupt` has run to its end or will not run.
    void stop();

private:
    void watch();

    std::function<void(int)> onInterrupt_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace dlrate
