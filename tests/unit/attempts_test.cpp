/*
 * Checks two retry rules by table: the wait before each attempt, and which failures count as a
 * connection turned away before the server's settings. Each row goes straight to the function
 * under test, with no network involved.
 */
#include <gtest/gtest.h>
#include <optional>

#include "transfer/attempts.h"

namespace dlrate {
namespace {

// From attempt 3 on the wait is 2^(attempt - 3) seconds, so attempt 8 waits 32. Attempt 9 is the
// first without a value.
TEST(Attempts, WaitsDoubleFromOneSecondAfterTheSecondAttempt) {
    struct Row {
        int attempt;
        std::optional<int> seconds; // nothing: no such attempt
    };
    // clang-format off
    const Row rows[] = {
        {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 4}, {6, 8}, {7, 16}, {8, 32},
        {9, std::nullopt}, {10, std::nullopt}, {1000, std::nullopt},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::optional<std::chrono::seconds> wait = waitBeforeAttempt(row.attempt);
        // ASSERT leaves the test on a mismatch, so row.seconds holds a value whenever it is
        // dereferenced below.
        ASSERT_EQ(wait.has_value(), row.seconds.has_value()) << "attempt " << row.attempt;
        if (wait) {
            EXPECT_EQ(wait->count(), *row.seconds) << "attempt " << row.attempt;
        }
    }
}

TEST(Attempts, ConnectionTurnedAwayBeforeTheServersSettings) {
    // nghttp2's words when the server's first frame is not SETTINGS, as libcurl 8.14 passes
    // them on.
    const char* settingsExpected = "Remote peer returned unexpected data while we expected "
                                   "SETTINGS frame.  Perhaps, peer does not support HTTP/2 "
                                   "properly.";
    struct Row {
        const char* name;
        CURLcode result;
        const char* text;
        bool turnedAway;
    };
    // Code and text must both match: the second row changes only the code, the third and the last
    // only the text.
    const Row rows[] = {
        {"first frame not SETTINGS", CURLE_HTTP2, settingsExpected, true},
        {"same words, other failure", CURLE_RECV_ERROR, settingsExpected, false},
        {"other HTTP/2 failure", CURLE_HTTP2, "Invalid HTTP header field was received", false},
        {"stream reset", CURLE_HTTP2_STREAM,
         "HTTP/2 stream 1 was not closed cleanly: INTERNAL_ERROR (err 2)", false},
        {"no text", CURLE_HTTP2, "", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(turnedAwayBeforeSettings(row.result, row.text), row.turnedAway) << row.name;
}

} // namespace
} // namespace dlrate
