/*
 * Pins down the time stamp fatalPrefix writes and how fatalStop ends the process.
 */
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "support/fatal.h"

namespace dlrate {
namespace {

TEST(FatalStop, PrefixIsLocalDateAndTime) {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ.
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
    // Here `$` matches only at the very end, so a second newline added to the message's own would
    // fail.
    EXPECT_EXIT(fatalStop("ends with a newline\n"), testing::ExitedWithCode(1), "newline\n$");
}

} // namespace
} // namespace dlrate
