#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "transfer/outcome.h"

namespace dlrate {

// The lines of the events file, one function per event; `ts` is the wall clock at which the
// event is written (nanoseconds since the epoch) and `index` the printed, 1-based index. The
// fields and their order are those of docs/events.md, schema 1.

struct RunFacts {
    std::string tool;    // "dlrate VERSION"
    std::string libcurl; // the version of the libcurl the process runs with
    std::string host;    // the machine's host name
    int64_t urls = 0;
    std::vector<std::string> inputs; // every -input file, in the order given
    std::vector<ShownOption> options;
};
std::string runEvent(int64_t ts, const RunFacts& run);

std::string startEvent(int64_t ts, int64_t index, std::string_view shownURL);

struct LookupAnswer {
    std::string_view host;
    const std::vector<std::string>& addresses;
    int64_t durationNs = 0; // from the transfer's start
    bool shared = false;    // another transfer's lookup answered it
    std::string_view error; // empty when found
};
std::string resolvedEvent(int64_t ts, int64_t index, const LookupAnswer& answer);

struct Connection {
    int attempt = 1;
    std::string remote; // "address:port", an IPv6 address in brackets
    std::string local;
    bool reused = false;
    int64_t idleNs = -1;     // how long a reused connection sat idle; -1 when unknown
    std::string_view http;   // "1.1" or "2"
    std::string_view tls;    // empty when not TLS
    std::string_view cipher; // empty when not TLS
};
std::string connectedEvent(int64_t ts, int64_t index, const Connection& connection);

struct HeadFacts {
    int status = 0;
    std::string_view http;     // the version of the status line: "1.0", "1.1", "2"
    int64_t length = -1;       // the declared length counted against; -1 when none
    std::string_view encoding; // Content-Encoding; empty when none
};
std::string headEvent(int64_t ts, int64_t index, const HeadFacts& head);

struct RedirectFacts {
    int64_t hop = 0;         // 1 for the first redirect followed
    int status = 0;          // the redirect's status
    std::string_view target; // the URL it leads to, as printed (no password)
    int64_t elapsedNs = 0;   // from the hop's start (the transfer's, or the last redirect's head)
};
std::string redirectEvent(int64_t ts, int64_t index, const RedirectFacts& redirect);

std::string progressEvent(int64_t ts, int64_t index, int64_t second, int64_t bytes);

std::string endEvent(int64_t ts, const TransferOutcome& outcome);

struct FinishFacts {
    bool stopped = false; // a failure before the head ended the run at once
    int exitStatus = 0;
    int64_t ok = 0;
    int64_t failed = 0;    // interrupted transfers included
    int64_t elapsedNs = 0; // since the run event
    // The signal that interrupted the run (SIGINT, SIGTERM), and how many transfers it cut off;
    // 0 for a run that was not interrupted.
    int signal = 0;
    int64_t interrupted = 0;
};
std::string finishEvent(int64_t ts, const FinishFacts& finish);

// "address:port", with an IPv6 address in brackets.
std::string addressAndPort(std::string_view address, long port);

} // namespace dlrate
