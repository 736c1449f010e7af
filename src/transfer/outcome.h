#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "transfer/transfer_observer.h"

namespace dlrate {

// How one transfer ended, as a value: the transfer layer reports it and the run decides what it
// means (an "error for" line, or the end of the whole run).
struct TransferOutcome {
    using Ending = TransferEnding;

    Ending ending = Ending::Completed;
    int64_t index = 0;     // 0-based position of the URL among the arguments
    std::string shownURL;  // the URL as printed
    std::string error;     // what went wrong, for every ending but Completed
    bool timedOut = false; // ended by one of the run's time limits
    // Ended by libcurl's connect limit (-connect-timeout): a time limit too, though the loop's
    // handling of a lookup cut short by its own limits does not apply to it.
    bool connectTimedOut = false;
    // The peer's certificate (or the CA file to check it against) was the trouble: the one
    // failure a hint about trusting more CAs helps with.
    bool untrustedPeer = false;
    int64_t totalRead = 0; // body bytes counted
    // The body's duration: for Completed the final line's; from the head to the end for a
    // transfer that ended after its head (for Interrupted, to the interrupt).
    std::chrono::nanoseconds elapsed{0};
    int status = 0;         // the final status, when a head came
    int attempts = 0;       // requests sent (of the last request, when redirects were followed)
    int64_t redirects = -1; // redirects followed; -1 when the run does not follow them
    int64_t wireBytes = 0;  // body bytes as they arrived; only for an observer keeping a record
    Phases phases = {};     // only for an observer keeping a record

    // What an observer is told of this ending; the text is this outcome's.
    EndFacts endFacts() const {
        return {.index = index + 1,
                .ending = ending,
                .timedOut = timedOut || connectTimedOut,
                .error = error,
                .status = status,
                .bytes = totalRead,
                .wireBytes = wireBytes,
                .elapsedNs = elapsed.count(),
                .attempts = attempts,
                .redirects = redirects,
                .phases = phases};
    }
};

// Told of every transfer's ending, exactly once per transfer, on whichever thread ran it.
class TransferListener {
public:
    virtual void transferEnded(TransferOutcome outcome) noexcept = 0;

protected:
    ~TransferListener() = default;
};

} // namespace dlrate
