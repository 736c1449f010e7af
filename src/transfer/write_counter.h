#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    bool wasIdle = false;
    std::chrono::nanoseconds idleTime{0};
};

// The record of one transfer: names it, counts its body and prints its progress and final lines.
// Only the transfer's own event-loop thread touches it.
class WriteCounter {
public:
    WriteCounter(int64_t index, std::string url, bool quiet)
        : Index(index), URL(std::move(url)), beQuiet(quiet) {}

    // Counts one piece of body (1 to 8192 bytes) and prints a progress line when a new whole
    // second has elapsed since startTime. Always takes the whole piece.
    size_t Write(std::string_view piece);

    // Marks the start of a new delivery from the network. The pieces of one delivery arrived
    // together, so Write reads the clock once for them rather than once per piece; it reads it
    // again every clockEvery pieces, so a delivery that decodes into a long run of pieces still
    // sees time pass.
    void newDelivery() { piecesOnClock_ = 0; }
    static constexpr int clockEvery = 64;

    void printProgress() const;
    void printFinal() const;

    int64_t Index;
    std::string URL; // as written on the command line; printed with its password hidden
    DnsInfo dnsInfo;
    ConnInfo connInfo;
    int64_t contentSize = 0; // -1 when the response declares no length
    int64_t totalRead = 0;
    int64_t stepSize = 0;
    MonoClock::time_point startTime{};
    std::chrono::nanoseconds elapsedTime{0};
    int64_t elapsedSecs = 0;

private:
    bool beQuiet;
    int piecesOnClock_ = 0;       // pieces counted since the clock was last read; 0: read it now
    int64_t wholeSecondsNow_ = 0; // whole seconds since startTime at that reading
};

} // namespace dlrate
