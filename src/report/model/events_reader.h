#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "lines/event_schema.h"
#include "report/model/run_report.h"

namespace dlrate::report {

// Reads an events file (docs/events.md, schema 1) line by line into a run. Any line at all is
// taken without a crash: unknown events and fields are ignored, a field of the wrong type counts
// as missing, and an event that repeats what is known already (a second start, run or end of the
// same kind) leaves the first one's figures in place.
class EventsReader {
public:
    explicit EventsReader(RunReport& run) : run_(run) {}

    // One line without its line feed. False when it is not an event: not a JSON object, no
    // "event" name, or a transfer event without an index from 1 up.
    bool take(std::string_view line);
    // Hands the transfers to the run, by index.
    void finish();

private:
    RunReport& run_;
    std::map<int64_t, TransferReport> byIndex_;
    bool sawRun_ = false, sawFinish_ = false;
};

// Whether `line` is a JSON object within the nesting any event has: the first line of an
// events file.
bool looksLikeEvent(std::string_view line);

} // namespace dlrate::report
