#include <gtest/gtest.h>

#include "lines/notation.h"

namespace dlrate {
namespace {

struct BytesRow {
    uint64_t count;
    const char* text;
};

TEST(ByteNotation, Table) {
    const BytesRow rows[] = {
        {0, "0 B"},
        {9, "9 B"},
        {10, "10 B"},
        {999, "999 B"},
        {1000, "1.0 kB"},
        {1023, "1.0 kB"},
        {1049, "1.0 kB"},
        {1050, "1.1 kB"}, // tenths round half up
        {1500, "1.5 kB"},
        {9949, "9.9 kB"},
        {9950, "10 kB"},
        {10000, "10 kB"},
        {12500, "12 kB"}, // whole numbers round half to even
        {13500, "14 kB"},
        {123500, "124 kB"},
        {999449, "999 kB"},
        {999450, "1000 kB"}, // the unit never rolls over after rounding
        {999500, "1000 kB"},
        {999999, "1000 kB"},
        {1000000, "1.0 MB"},
        {2400000, "2.4 MB"},
        {10000000, "10 MB"},
        {123456789, "124 MB"},
        {999999999, "1000 MB"},
        {1000000000, "1.0 GB"},
        {1000000000000, "1.0 TB"},
        {1000000000000000, "1.0 PB"},
        {1000000000000000000, "1.0 EB"},
        {18446744073709551615ULL, "18 EB"},
    };
    for (const auto& row : rows) EXPECT_EQ(formatBytes(row.count), row.text) << row.count;
}

TEST(ByteNotation, LogarithmBoundariesFollowTheCorrectlyRoundedLog) {
    EXPECT_EQ(formatBytes(999999999999995), "1000 TB");
    EXPECT_EQ(formatBytes(999999999999996), "1.0 PB");
    EXPECT_EQ(formatBytes(999999999999999), "1.0 PB");
    EXPECT_EQ(formatBytes(999999999999995072ULL), "1.0 EB");
}

struct DurationRow {
    int64_t ns;
    const char* text;
};

TEST(DurationNotation, Table) {
    const DurationRow rows[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1000, "1\xC2\xB5s"},
        {1500, "1.5\xC2\xB5s"},
        {999000, "999\xC2\xB5s"},
        {1000000, "1ms"},
        {1234567, "1.234567ms"},
        {999999999, "999.999999ms"},
        {1000000000, "1s"},
        {1500000000, "1.5s"},
        {1000000001, "1.000000001s"},
        {60000000000, "1m0s"},
        {90000000000, "1m30s"},
        {61250000000, "1m1.25s"},
        {3600000000000, "1h0m0s"},
        {7200000000000, "2h0m0s"},
        {3661001000000, "1h1m1.001s"},
        {INT64_MAX, "2562047h47m16.854775807s"},
        {-1500, "-1.5\xC2\xB5s"},
        {-90000000000, "-1m30s"},
        {INT64_MIN, "-2562047h47m16.854775808s"},
    };
    for (const auto& row : rows) EXPECT_EQ(formatDuration(row.ns), row.text) << row.ns;
}

TEST(Rate, BitsPerSecond) {
    EXPECT_EQ(bitsPerSecond(1000000, 1500000000), 5333333u);
    EXPECT_EQ(bitsPerSecond(0, 1000), 0u);
    EXPECT_EQ(bitsPerSecond(125, 1000000000), 1000u);
    // Far beyond 2^63 bit/s (1 EB in 1 ns): the top bit stays set.
    EXPECT_EQ(bitsPerSecond(INT64_MAX, 1) >> 63, 1u);
    // A zero time gives an infinite rate; callers show "unknown" instead of this figure.
    EXPECT_EQ(bitsPerSecond(10, 0), 9223372036854775808ULL);
}

TEST(Rate, SecondsKeepNanosecondPrecision) {
    EXPECT_DOUBLE_EQ(durationSeconds(1500000000), 1.5);
    EXPECT_DOUBLE_EQ(durationSeconds(1), 1e-9);
    EXPECT_DOUBLE_EQ(durationSeconds(-2500000000), -2.5);
}

} // namespace
} // namespace dlrate
