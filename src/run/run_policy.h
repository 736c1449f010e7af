#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "events/event_record.h"
#include "run/completion_counter.h"
#include "support/console.h"
#include "transfer/outcome.h"

namespace dlrate {

// Decides what each transfer's ending means for the run, and counts the transfers still running
// (the completion counter). A body that broke off, a refused status or a URL that does not
// parse gets its "error for" line; a transfer that failed before its response head ends the
// whole run, unless the run keeps going, when it too gets its "error for" line. It tells the
// run's record each transfer's end and the run's finish.
class RunPolicy final : public TransferListener {
public:
    struct Rules {
        bool keepGoing = false;    // a failure before the head ends only its transfer
        bool strictStatus = false; // the exit status tells whether any transfer failed
        bool tellWhy = false; // each failure's reason on standard error; a fatal stop names its URL
    };

    // Raises the completion counter by `transfers`, before any of them starts. `record`: the
    // run's record; `runStart`: when its run event was written.
    RunPolicy(Console& console, int64_t transfers, Rules rules, EventRecord& record,
              std::chrono::steady_clock::time_point runStart = {});

    void transferEnded(TransferOutcome outcome) noexcept override;

    // Blocks until every transfer has ended.
    void waitForAll();
    // Blocks until fewer than `most` of the first `started` transfers are still running.
    void waitForRoom(int64_t started, int64_t most);

    // The run was interrupted by `signal`: the transfers still running end as interrupted (the
    // caller tells the engine), those not started never will. Safe from any thread.
    void interrupt(int signal);
    // The signal that interrupted the run; 0 when none did.
    int interruptedBy() const { return signal_.load(); }
    // The last `count` transfers will not start: the wait no longer counts them.
    void forgetUnstarted(int64_t count);

    // The exit status of a run that was not stopped: 0, or 3 when a transfer printed an
    // "error for" line and the run was asked to tell (keep going or failing on a status); after
    // an interrupt, 128 + the signal's number, as a shell reports a process it ended.
    int exitStatus() const;

    // Writes the finish event of a run that was not stopped, the events file's last line.
    void recordFinish() const;

    // Ends the run at once for a reason that is no transfer's (standard output closed): the
    // finish event says it stopped, then the fatal stop with `why`.
    [[noreturn]] void stopRun(std::string_view why) const noexcept;

    // Transfers ended so far: with their final line, and otherwise.
    int64_t succeeded() const { return ok_.load(std::memory_order_relaxed); }
    int64_t failedSoFar() const { return failed_.load(std::memory_order_relaxed); }

private:
    void writeFinish(bool stopped, int exitStatus, int64_t ok, int64_t failed) const noexcept;

    Console& console_;
    int64_t transfers_;
    Rules rules_;
    CompletionCounter wg_;
    std::atomic<int64_t> ok_{0};
    std::atomic<int64_t> failed_{0};
    std::atomic<int64_t> interrupted_{0};
    std::atomic<int> signal_{0};
    EventRecord& record_;
    std::chrono::steady_clock::time_point runStart_;
};

} // namespace dlrate
