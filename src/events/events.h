#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "transfer/transfer_observer.h"

namespace dlrate {

// The lines of the events file, one function per event; `ts` is the wall clock at which the
// event is written (nanoseconds since the epoch) and `index` the printed, 1-based index. The
// fields and their order are those of docs/events.md, schema 1. A transfer's events are built
// from the facts it reports to its observer (transfer/transfer_observer.h).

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

std::string resolvedEvent(int64_t ts, int64_t index, const LookupAnswer& answer);

std::string connectedEvent(int64_t ts, int64_t index, const Connection& connection);

std::string headEvent(int64_t ts, int64_t index, const HeadFacts& head);

std::string redirectEvent(int64_t ts, int64_t index, const RedirectFacts& redirect);

std::string progressEvent(int64_t ts, int64_t index, int64_t second, int64_t bytes);

std::string endEvent(int64_t ts, const EndFacts& end);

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
