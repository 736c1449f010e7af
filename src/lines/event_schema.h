#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The grammar of the events file (docs/events.md, schema 1), for its writer (src/events) and its
// reader (dlrate-report): the names of events and their members, the names of the values some
// members take, the time stamps and the text of strings. tests/events_schema.py reads the names
// from this file, so the scripts that write or read events files spell them the same way: keep
// each name one `NAME = "text";` line.

namespace dlrate::eventName {
inline constexpr const char* run = "run";
inline constexpr const char* start = "start";
inline constexpr const char* resolved = "resolved";
inline constexpr const char* connected = "connected";
inline constexpr const char* redirect = "redirect";
inline constexpr const char* head = "head";
inline constexpr const char* progress = "progress";
inline constexpr const char* end = "end";
inline constexpr const char* finish = "finish";
} // namespace dlrate::eventName

// Member names, in the order of docs/events.md.
namespace dlrate::eventKey {
inline constexpr const char* ts = "ts";
inline constexpr const char* event = "event";
inline constexpr const char* index = "index";
// run
inline constexpr const char* schema = "schema";
inline constexpr const char* tool = "tool";
inline constexpr const char* libcurl = "libcurl";
inline constexpr const char* host = "host";
inline constexpr const char* urls = "urls";
inline constexpr const char* inputs = "inputs";
inline constexpr const char* options = "options";
// start
inline constexpr const char* url = "url";
// resolved (and host)
inline constexpr const char* addresses = "addresses";
inline constexpr const char* durationNs = "duration_ns";
inline constexpr const char* shared = "shared";
inline constexpr const char* error = "error";
// connected
inline constexpr const char* attempt = "attempt";
inline constexpr const char* remote = "remote";
inline constexpr const char* local = "local";
inline constexpr const char* reused = "reused";
inline constexpr const char* idleNs = "idle_ns";
inline constexpr const char* http = "http";
inline constexpr const char* tls = "tls";
inline constexpr const char* cipher = "cipher";
// head
inline constexpr const char* status = "status";
inline constexpr const char* length = "length";
inline constexpr const char* encoding = "encoding";
// redirect
inline constexpr const char* hop = "hop";
inline constexpr const char* target = "target";
inline constexpr const char* elapsedNs = "elapsed_ns";
// progress
inline constexpr const char* second = "second";
inline constexpr const char* bytes = "bytes";
// end
inline constexpr const char* outcome = "outcome";
inline constexpr const char* wireBytes = "wire_bytes";
inline constexpr const char* rateBps = "rate_bps";
inline constexpr const char* attempts = "attempts";
inline constexpr const char* redirects = "redirects";
inline constexpr const char* phasesNs = "phases_ns";
// finish (and status, elapsed_ns)
inline constexpr const char* exit = "exit";
inline constexpr const char* ok = "ok";
inline constexpr const char* failed = "failed";
inline constexpr const char* interrupted = "interrupted";
inline constexpr const char* signal = "signal";
} // namespace dlrate::eventKey

// The members of an end's phases_ns, in their order.
namespace dlrate::eventPhase {
inline constexpr const char* queue = "queue";
inline constexpr const char* lookup = "lookup";
inline constexpr const char* connect = "connect";
inline constexpr const char* tls = "tls";
inline constexpr const char* pretransfer = "pretransfer";
inline constexpr const char* ttfb = "ttfb";
inline constexpr const char* total = "total";
} // namespace dlrate::eventPhase

// An end's outcome.
namespace dlrate::eventOutcome {
inline constexpr const char* ok = "ok";
inline constexpr const char* timeout = "timeout";
inline constexpr const char* bodyFailed = "body_failed";
inline constexpr const char* failedBeforeHead = "failed_before_head";
inline constexpr const char* badStatus = "bad_status";
inline constexpr const char* invalidURL = "invalid_url";
inline constexpr const char* redirectFailed = "redirect_failed";
inline constexpr const char* interrupted = "interrupted";
} // namespace dlrate::eventOutcome

// A finish's status.
namespace dlrate::eventFinish {
inline constexpr const char* finished = "finished";
inline constexpr const char* interrupted = "interrupted";
inline constexpr const char* stopped = "stopped";
} // namespace dlrate::eventFinish

namespace dlrate {

// "2026-12-15T19:20:01.123456789Z": nanoseconds since the epoch as UTC wall-clock time, the
// form of every "ts". Years 0000 to 9999 (four digits).
std::string rfc3339(int64_t epochNanoseconds);
void appendRfc3339(std::string& out, int64_t epochNanoseconds);

// A time stamp read back as nanoseconds since the epoch (up to nine fractional digits, UTC
// only); nothing when malformed or outside what int64 nanoseconds hold (1677 to 2262).
std::optional<int64_t> parseTimestamp(std::string_view text);

// Appends `raw` to `out` as the body of a JSON string (no quotes). Text that came from the run
// (URLs, errors, names) may be any bytes, so it is first put in its escaped form (escapedText):
// the JSON string is then always valid UTF-8, and unescapedText reads it back to the exact bytes
// once the JSON string is decoded.
void appendJsonText(std::string& out, std::string_view raw);

} // namespace dlrate
