#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "run/live_line.h"
#include "run/run_policy.h"
#include "transfer/live_tally.h"

namespace dlrate {

// The run's status line (-live) on standard error. A ticker thread reads the run's counters once
// a second. On a terminal it redraws the line in place every second (the console keeps the other
// lines clear of it); elsewhere it writes a whole line every 5 seconds. At the end of the run the
// line is written once more, whole, with the rate over the whole run, and stays.
class LiveStatus {
public:
    // Starts the ticker when `on`; otherwise the status line does nothing at all.
    LiveStatus(bool on, const LiveTally& tally, const RunPolicy& policy, int64_t transfers);
    ~LiveStatus();
    LiveStatus(const LiveStatus&) = delete;
    LiveStatus& operator=(const LiveStatus&) = delete;

    // Once every transfer has ended: stops the ticker and writes the final line.
    void finish();
    // A run that ends without its closing lines (an interrupt): stops the ticker and erases a
    // terminal's status line.
    void erase();

private:
    using Clock = std::chrono::steady_clock;
    void tick();
    void stopTicker();
    LiveFigures read(Clock::time_point now, bool final);

    const LiveTally& tally_;
    const RunPolicy& policy_;
    int64_t transfers_;
    bool on_;
    bool terminal_ = false;
    Clock::time_point start_;
    RateWindow recent_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread ticker_;
};

} // namespace dlrate
