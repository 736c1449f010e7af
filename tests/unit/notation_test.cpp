#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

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

const DurationRow durationRows[] = {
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

TEST(DurationNotation, Table) {
    for (const auto& row : durationRows) EXPECT_EQ(formatDuration(row.ns), row.text) << row.ns;
}

// Every text the writer makes reads back to its seconds, to a double's precision: the reader
// works in seconds, so 2^63 ns keeps about 16 of its 19 digits.
TEST(DurationNotation, ReadsBackToItsSeconds) {
    for (const auto& row : durationRows) {
        auto seconds = parseDuration(row.text);
        ASSERT_TRUE(seconds) << row.text;
        double want = durationSeconds(row.ns);
        EXPECT_NEAR(*seconds, want, 1e-15 * std::max(1.0, std::abs(want))) << row.text;
    }
}

TEST(DurationNotation, ReaderRejectsWhatIsNotADuration) {
    const char* rows[] = {"", "-", "s", "1", "1x", "1.s", ".5s", "1 s", "+1s", "1s ", "soon"};
    for (const char* row : rows) EXPECT_FALSE(parseDuration(row)) << row;
}

// Durations given on the command line, exactly, in nanoseconds.
TEST(DurationInput, Table) {
    // One row per line reads as a table.
    // clang-format off
    const std::pair<const char*, std::optional<int64_t>> rows[] = {
        {"0", 0},
        {"0s", 0},
        {"500ms", 500000000},
        {"30s", 30000000000},
        {"1m30s", 90000000000},
        {"1.5h", 5400000000000},
        {"1h1m1.001s", 3661001000000},
        {"2us", 2000},
        {"2\xC2\xB5s", 2000},   // MICRO SIGN
        {"2\xCE\xBCs", 2000},   // GREEK SMALL LETTER MU
        {"7ns", 7},
        {".5s", 500000000},
        {"1.s", 1000000000},
        {"0.0000000015s", 1},   // fractions below a nanosecond are dropped
        {"2562047h47m16.854775807s", INT64_MAX},
        {"2562047h47m16.854775808s", std::nullopt}, // one past the largest
        {"9223372036854775807ns", INT64_MAX},       // the same, in one number
        {"9223372036854775808ns", std::nullopt},
        {"9999999999999999999h", std::nullopt},
        {"", std::nullopt},
        {"1", std::nullopt},    // a number needs its unit, but for 0
        {"-1s", std::nullopt},  // no negative limits
        {"+1s", std::nullopt},
        {"1 s", std::nullopt},
        {"s", std::nullopt},
        {".s", std::nullopt},
        {"1d", std::nullopt},
        {"1sm", std::nullopt},
    };
    // clang-format on
    for (const auto& [text, want] : rows) EXPECT_EQ(parseDurationInput(text), want) << text;
}

// What the tool prints as a duration, it takes back as input.
TEST(DurationInput, ReadsWhatTheWriterMakes) {
    for (const auto& row : durationRows) {
        if (row.ns < 0) continue;
        EXPECT_EQ(parseDurationInput(row.text), row.ns) << row.text;
    }
}

TEST(ByteNotation, ReadsBackTheFigureShown) {
    const std::pair<const char*, double> rows[] = {
        {"0 B", 0},       {"9 B", 9},        {"999 B", 999},    {"1.0 kB", 1e3},
        {"1.5 kB", 1500}, {"2.4 MB", 2.4e6}, {"124 MB", 124e6}, {"1000 MB", 1e9},
        {"1.0 GB", 1e9},  {"1.0 TB", 1e12},  {"1.0 PB", 1e15},  {"18 EB", 18e18},
    };
    for (const auto& [text, bytes] : rows) {
        auto back = parseByteCount(text);
        ASSERT_TRUE(back) << text;
        EXPECT_DOUBLE_EQ(*back, bytes) << text;
    }
}

TEST(ByteNotation, ReaderRejectsWhatIsNotAByteCount) {
    const char* rows[] = {"",      "9",    "9B",    "9  B",  " 9 B", "9 b",    "1 XB",
                          "1 kB ", "-1 B", "1. kB", ".5 kB", "x B",  "unknown"};
    for (const char* row : rows) EXPECT_FALSE(parseByteCount(row)) << row;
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
