/*
 * Stamps each report with the wall clock, lets the matching event function build the line and
 * hands it to the log; without a log no line is built. The clock is read before the log takes its
 * lock, so lines from different threads may stand slightly out of time order.
 */
#include "events/event_record.h"

namespace dlrate {

template <typename Build> void EventRecord::write(Build build) const noexcept {
    if (log_ == nullptr) return;
    // Building the line allocates and may throw; an exception that left this noexcept method would
    // end the process.
    try {
        log_->write(build(EventLog::now()));
    } catch (...) {
        // Out of memory for the event: the record loses it, the measurement goes on.
    }
}

void EventRecord::started(int64_t index, std::string_view shownURL) noexcept {
    write([&](int64_t ts) { return startEvent(ts, index, shownURL); });
}

void EventRecord::resolved(int64_t index, const LookupAnswer& answer) noexcept {
    write([&](int64_t ts) { return resolvedEvent(ts, index, answer); });
}

void EventRecord::connected(int64_t index, const Connection& connection) noexcept {
    write([&](int64_t ts) { return connectedEvent(ts, index, connection); });
}

void EventRecord::redirected(int64_t index, const RedirectFacts& redirect) noexcept {
    write([&](int64_t ts) { return redirectEvent(ts, index, redirect); });
}

void EventRecord::headCame(int64_t index, const HeadFacts& head) noexcept {
    write([&](int64_t ts) { return headEvent(ts, index, head); });
}

void EventRecord::progressed(int64_t index, int64_t second, int64_t bytes) noexcept {
    write([&](int64_t ts) { return progressEvent(ts, index, second, bytes); });
}

void EventRecord::ended(const EndFacts& end) noexcept {
    write([&](int64_t ts) { return endEvent(ts, end); });
}

void EventRecord::finished(const FinishFacts& finish) const noexcept {
    if (log_ == nullptr) return;
    try {
        // Goes past write() because writeLast also closes the log under the same lock, so a late
        // report from another thread is dropped.
        log_->writeLast(finishEvent(EventLog::now(), finish));
    } catch (...) {
        // Out of memory for the event: the file ends without its finish event.
    }
}

} // namespace dlrate
