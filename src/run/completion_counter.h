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

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int64_t count_ = 0;
};

} // namespace dlrate
