#include "run/run_policy.h"

#include <ctime>

#include "lines/line_forms.h"
#include "run/failure_reason.h"
#include "support/fatal.h"

namespace dlrate {

RunPolicy::RunPolicy(Console& console, int64_t transfers, Rules rules, EventRecord& record,
                     std::chrono::steady_clock::time_point runStart)
    : console_(console), transfers_(transfers), rules_(rules), record_(record),
      runStart_(runStart) {
    wg_.add(transfers);
}

void RunPolicy::transferEnded(TransferOutcome outcome) noexcept {
    using Ending = TransferOutcome::Ending;
    record_.ended(outcome.endFacts());
    if (outcome.ending == Ending::FailedBeforeHead && !rules_.keepGoing) {
        // This transfer counts as ended before the stop; the transfers still running do not.
        writeFinish(true, 1, ok_.load(), failed_.load() + 1);
        if (!rules_.tellWhy) fatalStop(outcome.error);
        try {
            fatalStop(failureReason(outcome));
        } catch (...) {
            fatalStop(outcome.error);
        }
    }
    if (outcome.ending == Ending::Completed) ok_++;
    if (outcome.ending == Ending::Interrupted) {
        // Cut off by the user: the end event holds its figures so far; the console says nothing
        // of it, as it would say nothing of a process that was killed.
        interrupted_++;
        failed_++;
    } else if (outcome.ending != Ending::Completed) {
        // The "error for" line names the URL only; the reason follows on standard error when
        // asked for. A completed transfer's final line is already out.
        failed_++;
        try {
            console_.writeLine(errorForLine(outcome.shownURL));
            if (rules_.tellWhy)
                writeStderr(fatalPrefix(time(nullptr)) + failureReason(outcome) + "\n");
        } catch (...) {
            fatalStop("out of memory");
        }
    }
    wg_.done();
}

void RunPolicy::waitForAll() { wg_.wait(); }

void RunPolicy::waitForRoom(int64_t started, int64_t most) {
    // The counter holds the transfers not ended yet, those not started included.
    wg_.waitUntilAtMost(transfers_ - started + most - 1);
}

void RunPolicy::interrupt(int signal) { signal_.store(signal); }

void RunPolicy::forgetUnstarted(int64_t count) { wg_.add(-count); }

int RunPolicy::exitStatus() const {
    if (int signal = signal_.load(); signal != 0) return 128 + signal;
    bool tell = rules_.keepGoing || rules_.strictStatus;
    return tell && failed_.load() > 0 ? 3 : 0;
}

void RunPolicy::recordFinish() const {
    writeFinish(false, exitStatus(), ok_.load(), failed_.load());
}

void RunPolicy::stopRun(std::string_view why) const noexcept {
    writeFinish(true, 1, ok_.load(), failed_.load());
    fatalStop(why);
}

void RunPolicy::writeFinish(bool stopped, int exitStatus, int64_t ok,
                            int64_t failed) const noexcept {
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - runStart_);
    record_.finished(
        {stopped, exitStatus, ok, failed, elapsed.count(), signal_.load(), interrupted_.load()});
}

} // namespace dlrate
