/*
 * Checks how operands become a console line and how a fatal stop ends the process. The prefix test
 * changes TZ for the whole process, so it unsets the variable at its end.
 */
#include <gtest/gtest.h>

#include "lines/console_text.h"
#include "support/fatal.h"

namespace dlrate {
namespace {

using std::chrono::nanoseconds;

TEST(ConsoleLine, JoinsOperandsWithOneSpace) {
    struct Row {
        std::string got;
        const char* want;
    };
    // The joining space is added even after a text that ends in a space, which is why "download of
    // " is followed by two.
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

TEST(FatalStop, PrefixIsLocalDateAndTime) {
    setenv("TZ", "UTC", 1);
    // Needed after each change of TZ, so that local time conversion uses the new zone.
    tzset();
    EXPECT_EQ(fatalPrefix(0), "1970/01/01 00:00:00 ");
    EXPECT_EQ(fatalPrefix(1781505905), "2026/06/15 06:45:05 ");
    setenv("TZ", "Asia/Tokyo", 1); // +09:00, no daylight saving
    tzset();
    EXPECT_EQ(fatalPrefix(0), "1970/01/01 09:00:00 ");
    unsetenv("TZ");
    tzset();
}

TEST(FatalStop, ExitsWithStatusOneAndOneLine) {
    EXPECT_EXIT(
        fatalStop("http: no Host in request URL"), testing::ExitedWithCode(1),
        "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} http: no Host in request URL\n$");
    // A message with its own newline must not get a second one, or the pattern's end would not
    // match.
    EXPECT_EXIT(fatalStop("ends with a newline\n"), testing::ExitedWithCode(1), "newline\n$");
}

} // namespace
} // namespace dlrate
