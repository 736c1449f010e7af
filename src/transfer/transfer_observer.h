#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dlrate {

// When the phases of a transfer ended, as libcurl's timers tell, in nanoseconds since the
// transfer's start; -1 for a phase that did not happen. Measured only for an observer that keeps
// a record.
struct Phases {
    enum Name { Queue, Lookup, Connect, TLS, Pretransfer, FirstByte, Total, Count };
    std::array<int64_t, Count> ns = {-1, -1, -1, -1, -1, -1, -1};
};

// How a transfer ended.
enum class TransferEnding {
    Completed,        // the body was read to its end; its final line is printed
    BodyFailed,       // the body broke off after the response head
    FailedBeforeHead, // no usable response head: the request, connection or head failed
    BadStatus,        // the final status is outside 200-299, which fails with -fail
    NotParsed,        // the URL argument does not parse; the network was never touched
    RedirectFailed,   // a redirect could not be followed (too many, a loop, no Location)
    Interrupted,      // cut off by the user's interrupt; its figures are the ones so far
};

// The facts a transfer reports, one struct per kind of report. Text is borrowed for the call.

struct LookupAnswer {
    std::string_view host;
    const std::vector<std::string>& addresses;
    int64_t durationNs = 0; // from the transfer's start
    bool shared = false;    // another transfer's lookup answered it
    std::string_view error; // empty when found
};

struct Connection {
    int attempt = 1;
    std::string_view remoteAddress; // as libcurl names it: an IPv6 address without brackets
    long remotePort = 0;
    std::string_view localAddress;
    long localPort = 0;
    bool reused = false;
    int64_t idleNs = -1;     // how long a reused connection sat idle; -1 when unknown
    std::string_view http;   // "1.1", "2" or "3"
    std::string_view tls;    // empty when not TLS
    std::string_view cipher; // empty when not TLS
};

struct HeadFacts {
    int status = 0;
    std::string_view http;     // the version of the status line: "1.0", "1.1", "2", "3"
    int64_t length = -1;       // the declared length counted against; -1 when none
    std::string_view encoding; // Content-Encoding; empty when none
};

struct RedirectFacts {
    int64_t hop = 0;         // 1 for the first redirect followed
    int status = 0;          // the redirect's status
    std::string_view target; // the URL it leads to, as printed (no password)
    int64_t elapsedNs = 0;   // from the hop's start (the transfer's, or the last redirect's head)
};

struct EndFacts {
    int64_t index = 0; // 1-based, as printed
    TransferEnding ending = TransferEnding::Completed;
    bool timedOut = false;  // ended by a time limit, the run's or the connect limit
    std::string_view error; // empty for a transfer that completed in time
    int status = 0;         // the final status, when a head came
    int64_t bytes = 0;      // body bytes counted
    int64_t wireBytes = 0;  // body bytes as they arrived
    int64_t elapsedNs = 0;  // the body's duration (see TransferOutcome::elapsed)
    int attempts = 0;
    int64_t redirects = -1; // -1 when the run does not follow redirects
    Phases phases = {};
};

// What a transfer reports as it goes, for a record of the run (the events file): the transfer
// layer calls it, and a record implements it. `index` is the transfer's printed, 1-based index.
// Calls come from the thread that runs the transfer, at the moment each thing happened; none
// may fail or throw, since a record must never change the measurement. This one keeps no record
// and is what a run without one is given.
class TransferObserver {
public:
    virtual ~TransferObserver() = default;

    // Whether the facts only a record needs are worth gathering (libcurl's timers, the
    // addresses a lookup found, how long a connection sat idle).
    virtual bool keepsRecord() const noexcept { return false; }

    virtual void started(int64_t /*index*/, std::string_view /*shownURL*/) noexcept {}
    virtual void resolved(int64_t /*index*/, const LookupAnswer& /*answer*/) noexcept {}
    virtual void connected(int64_t /*index*/, const Connection& /*connection*/) noexcept {}
    virtual void redirected(int64_t /*index*/, const RedirectFacts& /*redirect*/) noexcept {}
    virtual void headCame(int64_t /*index*/, const HeadFacts& /*head*/) noexcept {}
    virtual void progressed(int64_t /*index*/, int64_t /*second*/, int64_t /*bytes*/) noexcept {}
    virtual void ended(const EndFacts& /*end*/) noexcept {}

    // The observer of a run that keeps no record.
    static TransferObserver& none() {
        static TransferObserver silent;
        return silent;
    }
};

} // namespace dlrate
