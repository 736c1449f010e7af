#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace dlrate {

// When the phases of a transfer ended, as libcurl's timers tell, in nanoseconds since the
// transfer's start; -1 for a phase that did not happen. Filled only for an events file.
struct Phases {
    enum Name { Queue, Lookup, Connect, TLS, Pretransfer, FirstByte, Total, Count };
    std::array<int64_t, Count> ns = {-1, -1, -1, -1, -1, -1, -1};
};

// How one transfer ended, as a value: the transfer layer reports it and the run decides what it
// means (an "error for" line, or the end of the whole run).
struct TransferOutcome {
    enum class Ending {
        Completed,        // the body was read to its end; its final line is printed
        BodyFailed,       // the body broke off after the response head
        FailedBeforeHead, // no usable response head: the request, connection or head failed
        BadStatus,        // the final status is outside 200-299, which fails with -fail
        NotParsed,        // the URL argument does not parse; the network was never touched
        Interrupted,      // cut off by the user's interrupt; its figures are the ones so far
    };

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
    int status = 0;        // the final status, when a head came
    int attempts = 0;      // requests sent
    int64_t wireBytes = 0; // body bytes as they arrived; only for an events file
    Phases phases = {};    // only for an events file
};

// Told of every transfer's ending, exactly once per transfer, on whichever thread ran it.
class TransferListener {
public:
    virtual void transferEnded(TransferOutcome outcome) noexcept = 0;

protected:
    ~TransferListener() = default;
};

} // namespace dlrate
