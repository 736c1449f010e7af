#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dlrate {

// Counts transfers still running; the driver raises it once and blocks until every transfer has
// lowered it.
class CompletionCounter {
public:
    void add(int64_t n);
    // Lowers the count by one; going below zero is a fault and ends the process.
    void done();
    void wait();
    // Blocks until the count is at most `n`.
    void waitUntilAtMost(int64_t n);

private:
    std::mutex mutex_;
    std::condition_variable lowered_;
    int64_t count_ = 0;
};

} // namespace dlrate
