#pragma once

#include <cstdint>

#include "run/completion_counter.h"
#include "support/console.h"
#include "transfer/outcome.h"

namespace dlrate {

// Decides what each transfer's ending means for the run, and counts the transfers still running
// (the completion counter). A body that broke off or a URL that does not parse gets its
// "error for" line; a transfer that failed before its response head ends the whole run.
class RunPolicy final : public TransferListener {
public:
    // Raises the completion counter by `transfers`, before any of them starts.
    RunPolicy(Console& console, int64_t transfers);

    void transferEnded(TransferOutcome outcome) noexcept override;

    // Blocks until every transfer has ended.
    void waitForAll();

private:
    Console& console_;
    CompletionCounter wg_;
};

} // namespace dlrate
