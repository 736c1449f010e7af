/*
 * A count behind a mutex, with waiters asleep on a condition variable that is signalled just when
 * the count is lowered, since raising it cannot satisfy either wait.
 */
#include "run/completion_counter.h"

#include "support/fatal.h"

namespace dlrate {

void CompletionCounter::add(int64_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    count_ += n;
    if (count_ < 0) fatalStop("sync: negative WaitGroup counter");
    if (n < 0) lowered_.notify_all();
}

void CompletionCounter::done() { add(-1); }

void CompletionCounter::wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    lowered_.wait(hold, [this] { return count_ == 0; });
}

void CompletionCounter::waitUntilAtMost(int64_t n) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested before sleeping, so a count already low enough returns at once.
    lowered_.wait(hold, [this, n] { return count_ <= n; });
}

} // namespace dlrate
