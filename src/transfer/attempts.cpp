/*
 * Holds the retry schedule for unprocessed requests, the test for one way a server turns them
 * away, and the final error text.
 */
#include "transfer/attempts.h"

namespace dlrate {

std::optional<std::chrono::seconds> waitBeforeAttempt(int attempt) {
    if (attempt > maxAttempts) return std::nullopt;
    if (attempt <= 2) return std::chrono::seconds(0);
    // Attempt 3 shifts by 0 for 1 s and attempt 8 by 5 for 32 s; the check for attempts up to 2
    // keeps the shift from going negative.
    return std::chrono::seconds(1L << (attempt - 3));
}

bool turnedAwayBeforeSettings(CURLcode result, std::string_view errorText) {
    // nghttp2's own words, which libcurl passes on as the transfer's error.
    return result == CURLE_HTTP2 && errorText.find("expected SETTINGS frame") != errorText.npos;
}

std::string refusedEveryAttempt(Unprocessed why) {
    std::string text = "the server refused the request " + std::to_string(maxAttempts) + " times";
    if (why == Unprocessed::TurnedAway)
        return text + " (HTTP/2: GOAWAY or another frame in place of its SETTINGS)";
    return text + " (HTTP/2: REFUSED_STREAM or GOAWAY)";
}

} // namespace dlrate
