#include <gtest/gtest.h>

#include "run/live_line.h"

namespace dlrate {
namespace {

using namespace std::chrono_literals;

TEST(LiveLine, TextFromFigures) {
    struct Row {
        const char* name;
        LiveFigures figures;
        const char* want;
    };
    // clang-format off
    const Row rows[] = {
        {"before any time has passed", {3, 0, 0, 3, 0, std::nullopt, 0ns, std::nullopt},
         "0 done, 0 failed, 3 running of 3 | 0 B | rate unknown"},
        {"a few bytes: no rounded form", {1, 0, 0, 1, 9, 72u, 1s, std::nullopt},
         "0 done, 0 failed, 1 running of 1 | 9 B | 72 bit/s over 1s"},
        {"every length known: an ETA", {5, 2, 1, 2, 12345678, 98300000u, 5s, 12s},
         "2 done, 1 failed, 2 running of 5 | 12345678 B (12 MB) | 98.3 Mbit/s over 5s | ETA 12s"},
        {"a long ETA in minutes", {2, 0, 0, 2, 1000000, 1000000u, 5s, 90s},
         "0 done, 0 failed, 2 running of 2 | 1000000 B (1.0 MB) | 1.00 Mbit/s over 5s | ETA 1m30s"},
        {"the whole run's span, to the millisecond", {4, 4, 0, 0, 40000000, 51612903u, 6200000001ns, std::nullopt},
         "4 done, 0 failed, 0 running of 4 | 40000000 B (40 MB) | 51.6 Mbit/s over 6.2s"},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(liveText(row.figures), row.want) << row.name;
}

TEST(LiveLine, BitRates) {
    const std::pair<uint64_t, const char*> rows[] = {
        {0, "0 bit/s"},
        {999, "999 bit/s"},
        {1000, "1.00 kbit/s"},
        {9994, "9.99 kbit/s"},
        {9995, "10.0 kbit/s"},
        {99949, "99.9 kbit/s"},
        {99950, "100 kbit/s"},
        {999499, "999 kbit/s"},
        {999500, "1.00 Mbit/s"},
        {1250000000, "1.25 Gbit/s"},
        {18446744073709551615ull, "18446744 Tbit/s"},
    };
    for (const auto& [bps, want] : rows) EXPECT_EQ(formatBitRate(bps), want) << bps;
}

TEST(LiveLine, TimeLeftRoundsUpToWholeSeconds) {
    struct Row {
        int64_t bytesLeft;
        uint64_t bps;
        std::optional<std::chrono::nanoseconds> want;
    };
    const Row rows[] = {
        {1000, 0, std::nullopt},      // stalled: no estimate
        {0, 8000, 0s},                // nothing left
        {-5, 8000, 0s},               // more came than declared
        {1000, 8000, 1s},             // exactly one second
        {1001, 8000, 2s},             // a little over: the next second
        {1000000000000, 8, 8640000s}, // capped at a hundred days
    };
    for (const auto& row : rows) EXPECT_EQ(timeLeft(row.bytesLeft, row.bps), row.want);
}

// The rate covers the last span of samples, from the newest one at or before the span's start.
TEST(LiveLine, RateWindowFollowsTheLastSpan) {
    RateWindow::Clock::time_point t0{};
    RateWindow early(5s);
    EXPECT_FALSE(early.rate());
    early.sample(t0, 0);
    EXPECT_FALSE(early.rate()); // one sample: no span yet
    early.sample(t0, 1000);
    EXPECT_FALSE(early.rate()); // no time between them

    RateWindow window(5s);
    window.sample(t0, 0);

    struct Step {
        int atS;
        int64_t bytes;
        uint64_t wantBps;
        std::chrono::nanoseconds wantSpan;
    };
    const Step steps[] = {
        {1, 1000000, 8000000, 1s}, // younger than the span: since the start
        {2, 2000000, 8000000, 2s},  {5, 5000000, 8000000, 5s},
        {6, 5000000, 6400000, 5s}, // the first second leaves; 4 MB over the last 5 s
        {7, 5000000, 4800000, 5s},  {12, 5000000, 0, 5s}, // a stall shows as 0
        {13, 6000000, 1333333, 6s}, // a missed tick: the sample before the span's start stays
    };
    for (const auto& s : steps) {
        window.sample(t0 + std::chrono::seconds(s.atS), s.bytes);
        auto rate = window.rate();
        ASSERT_TRUE(rate) << s.atS;
        EXPECT_EQ(rate->first, s.wantBps) << s.atS;
        EXPECT_EQ(rate->second, s.wantSpan) << s.atS;
    }
}

} // namespace
} // namespace dlrate
