/*
 * Checks the lines consoleText builds from texts, signed and unsigned 64-bit numbers and
 * durations, joined by spaces and closed by a newline.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <string>

#include "lines/console_text.h"

namespace dlrate {
namespace {

using std::chrono::nanoseconds;

TEST(ConsoleLine, JoinsOperandsWithOneSpace) {
    struct Row {
        std::string got;
        const char* want;
    };
    // The unsigned value is the largest uint64_t: passed through a signed type it would print as
    // -1. The duration of 1500000000 ns must come out as 1.5s.
    const Row rows[] = {
        {consoleText({"Download Finished"}), "Download Finished\n"},
        {consoleText({"Spawning download of ", "http://h/", "index", int64_t{1}}),
         "Spawning download of  http://h/ index 1\n"},
        {consoleText({int64_t{2}, ";", int64_t{-3}, ";", uint64_t{18446744073709551615ULL}}),
         "2 ; -3 ; 18446744073709551615\n"},
        {consoleText({"time =", nanoseconds(1500000000), "size =", int64_t{0}}),
         "time = 1.5s size = 0\n"},
        {consoleText({"", ""}), " \n"}, // empty text is still an operand
        {consoleText({"bps: ", "unknown"}), "bps:  unknown\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.got, row.want);
}

} // namespace
} // namespace dlrate
