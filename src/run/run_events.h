#pragma once

#include <chrono>
#include <memory>

#include "cli/options.h"
#include "events/event_log.h"

namespace dlrate {

// The run's events file (-events), opened at the start of the run with its run event written.
struct RunEvents {
    std::unique_ptr<EventLog> log;                 // null without -events
    std::chrono::steady_clock::time_point start{}; // when the run event was written
};

// Creates the events file the options name and writes the run event; without -events, nothing.
// A file that cannot be created is the fatal stop, before any transfer starts.
RunEvents startEvents(const Options& options);

} // namespace dlrate
