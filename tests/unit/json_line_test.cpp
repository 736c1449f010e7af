/*
 * Builds one event line through a chain of JsonLine calls and compares it whole, so member order,
 * separators, escaping and the closing line feed are all fixed by a single string.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "events/json_line.h"

namespace dlrate {
namespace {

// 2026-12-15T19:20:01Z, in nanoseconds since the epoch.
constexpr int64_t someSecond = 1797362401LL * 1000000000;

TEST(JsonLine, MembersInTheOrderAdded) {
    // Members added between open and close land in the inner object; the empty "o" gives {} and
    // the next member still gets its comma.
    std::string line = JsonLine(someSecond, "x")
                           .number("n", -5)
                           .unsignedNumber("u", 18446744073709551615ULL)
                           .flag("f", false)
                           .open("o")
                           .close()
                           .open("p")
                           .number("a", 1)
                           .texts("l", {"1", "\"2\""})
                           .close()
                           .text("t", "v")
                           .done();
    // The whole second is still written with nine decimals.
    EXPECT_EQ(line, "{\"ts\":\"2026-12-15T19:20:01.000000000Z\",\"event\":\"x\",\"n\":-5,"
                    "\"u\":18446744073709551615,\"f\":false,\"o\":{},\"p\":{\"a\":1,"
                    "\"l\":[\"1\",\"\\\"2\\\"\"]},\"t\":\"v\"}\n");
}

} // namespace
} // namespace dlrate
