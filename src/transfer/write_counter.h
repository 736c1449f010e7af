#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/console.h"
#include "transfer/live_tally.h"
#include "transfer/transfer_observer.h"

namespace dlrate {

using MonoClock = std::chrono::steady_clock;

// What the transport said when the host name lookup finished.
struct DnsInfo {
    std::vector<std::string> addrs;
    std::string err;
    bool coalesced = false; // shared with another concurrent lookup of the same name
};

// What the transport said when it obtained a connection for the request.
struct ConnInfo {
    std::string remote; // "address:port" of the peer
    bool reused = false;
};

// The record of one transfer: names it, counts its body and prints its progress and final lines
// through `console`. Only the thread that runs the transfer touches it.
class WriteCounter {
public:
    // `shown` is the URL as printed: the argument with its password hidden. `observer` is told
    // of each progress line, hidden or not.
    // `live`: the run's status line figures, fed as bytes are counted; null without -live.
    WriteCounter(int64_t index, std::string url, std::string shown, bool quiet, Console& console,
                 TransferObserver* observer = &TransferObserver::none(), LiveTally* live = nullptr)
        : Index(index), URL(std::move(url)), shown_(std::move(shown)), beQuiet_(quiet),
          console_(console), observer_(*observer), live_(live) {}
    // Leaves the status line's figures of running transfers.
    ~WriteCounter();
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    // The body begins with `declared` bytes to come (-1: not declared); sets contentSize.
    void bodyBegins(int64_t declared);

    // Counts one piece of body (1 to 8192 bytes) that was read at `now`, and prints a progress
    // line when a new whole second has elapsed since startTime. Always takes the whole piece.
    // The pieces of one delivery from the network arrived together and may share one reading.
    size_t Write(std::string_view piece, MonoClock::time_point now);

    void printProgress() const;
    void printFinal() const;

    const std::string& shownURL() const { return shown_; }

    int64_t Index;
    std::string URL; // as written on the command line
    DnsInfo dnsInfo;
    ConnInfo connInfo;
    int64_t contentSize = 0; // -1 when the response declares no length
    int64_t totalRead = 0;
    int64_t stepSize = 0;
    MonoClock::time_point startTime{};
    std::chrono::nanoseconds elapsedTime{0};
    int64_t elapsedSecs = 0;

private:
    std::string shown_;
    bool beQuiet_;
    Console& console_;
    TransferObserver& observer_;
    LiveTally* live_;
    bool inDeclared_ = false; // counted among the live figures' declared transfers
    // The last clock reading Write was given and the whole seconds since startTime at it: a
    // piece read at the same moment costs a compare instead of a division.
    MonoClock::time_point lastReading_{};
    int64_t wholeSecondsAtReading_ = 0;
};

} // namespace dlrate
