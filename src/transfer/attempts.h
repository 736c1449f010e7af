#pragma once

#include <chrono>
#include <curl/curl.h>
#include <optional>
#include <string>
#include <string_view>

namespace dlrate {

// An HTTP/2 request that the server did not process is sent again, up to this many times in all.
constexpr int maxAttempts = 8;

// The wait before attempt `attempt` (counted from 1) of such a request, from the moment the
// previous one failed: none before the second (libcurl's own immediate retry), then 1 s,
// doubling up to 32 s before the eighth. Nothing after the eighth: the request has failed.
// Growing waits give a server that sheds load room to recover, and the whole schedule (63 s)
// stays within what a user waits for one transfer.
std::optional<std::chrono::seconds> waitBeforeAttempt(int attempt);

// How the server said it did not process a request.
enum class Unprocessed {
    No,         // it may have: the failure is the transfer's ending
    Refused,    // libcurl would send it again at once: RST_STREAM with REFUSED_STREAM, a GOAWAY
                // whose last stream is below ours, or a reused connection that closed unanswered
    TurnedAway, // the connection's first frame was not the server's SETTINGS (a GOAWAY(0))
};

// Whether libcurl ended an HTTP/2 transfer with `result` and error text `errorText` because the
// server's first frame on the connection was not its SETTINGS. A server that stops taking
// requests may send GOAWAY with last stream 0 in its place; nghttp2 then fails the connection
// before it reads the frame, so such a GOAWAY and any other wrong first frame look alike here.
bool turnedAwayBeforeSettings(CURLcode result, std::string_view errorText);

// The error of a request that the server did not process in any of its attempts.
std::string refusedEveryAttempt(Unprocessed why);

} // namespace dlrate
