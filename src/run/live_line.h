#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace dlrate {

// The figures of one status line (-live), read from the run's counters at one moment.
struct LiveFigures {
    int64_t total = 0; // transfers in the run
    int64_t done = 0;  // ended with their final line
    int64_t failed = 0;
    int64_t running = 0;
    int64_t bytes = 0;                    // body bytes counted so far, every transfer together
    std::optional<uint64_t> rateBps;      // over `rateOver`; none before any time has passed
    std::chrono::nanoseconds rateOver{0}; // the span the rate was measured over
    std::optional<std::chrono::nanoseconds> eta; // none unless every length still to come is known
};

// The status line's text, without a line end:
// "2 done, 1 failed, 2 running of 5 | 12345678 B (12 MB) | 98.3 Mbit/s over 5s | ETA 12s".
std::string liveText(const LiveFigures& figures);

// Bits per second in decimal units with three significant digits: "0 bit/s", "950 bit/s",
// "98.3 Mbit/s", "1.25 Gbit/s".
std::string formatBitRate(uint64_t bitsPerSecond);

// How long the rest takes at `bitsPerSecond`, rounded up to whole seconds; none at a rate of 0.
std::optional<std::chrono::nanoseconds> timeLeft(int64_t bytesLeft, uint64_t bitsPerSecond);

// The aggregate rate over the last `span` of a growing byte count: the count is sampled with the
// moment it was read, and the rate is the growth from the oldest sample still within the span
// (or the first sample, while the run is younger than the span) to the newest.
class RateWindow {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateWindow(std::chrono::nanoseconds span) : span_(span) {}

    void sample(Clock::time_point at, int64_t bytes);
    // Bits per second and the span it was measured over; none with fewer than two samples or
    // no time between them.
    std::optional<std::pair<uint64_t, std::chrono::nanoseconds>> rate() const;

private:
    std::chrono::nanoseconds span_;
    std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

} // namespace dlrate
