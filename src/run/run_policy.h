#pragma once

#include <atomic>
#include <cstdint>

#include "run/completion_counter.h"
#include "support/console.h"
#include "transfer/outcome.h"

namespace dlrate {

// Decides what each transfer's ending means for the run, and counts the transfers still running
// (the completion counter). A body that broke off, a refused status or a URL that does not
// parse gets its "error for" line; a transfer that failed before its response head ends the
// whole run, unless the run keeps going, when it too gets its "error for" line.
class RunPolicy final : public TransferListener {
public:
    struct Rules {
        bool keepGoing = false;    // a failure before the head ends only its transfer
        bool strictStatus = false; // the exit status tells whether any transfer failed
    };

    // Raises the completion counter by `transfers`, before any of them starts.
    RunPolicy(Console& console, int64_t transfers, Rules rules);

    void transferEnded(TransferOutcome outcome) noexcept override;

    // Blocks until every transfer has ended.
    void waitForAll();

    // The exit status of a run that was not stopped: 0, or 3 when a transfer printed an
    // "error for" line and the run was asked to tell (keep going or failing on a status).
    int exitStatus() const;

private:
    Console& console_;
    Rules rules_;
    CompletionCounter wg_;
    std::atomic<int64_t> failed_{0};
};

} // namespace dlrate
