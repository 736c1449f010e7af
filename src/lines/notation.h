#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dlrate {

// Byte count in decimal units: "9 B", "1.5 kB", "124 MB", "18 EB".
std::string formatBytes(uint64_t count);

// Go-style duration text of a signed nanosecond count: "0s", "1.5µs", "1m30s", "2h0m0s".
std::string formatDuration(int64_t nanoseconds);

// Seconds as a double: whole seconds plus the remaining nanoseconds divided by 1e9.
double durationSeconds(int64_t nanoseconds);

// Average rate in bits per second: bytes ÷ seconds × 8, truncated to unsigned 64 bits (values of
// 2^63 and above keep their top bit). Meaningless when `nanoseconds` is zero.
uint64_t bitsPerSecond(int64_t bytes, int64_t nanoseconds);

// Reads a byte count back: "9 B" → 9, "1.5 kB" → 1500, "124 MB" → 124000000. The notation keeps
// two or three significant digits, so this is the figure shown, not the count it was made from.
// Nothing when malformed.
std::optional<double> parseByteCount(std::string_view text);

// Reads duration text back to seconds: "0s", "1.5µs", "250ms", "1m30.5s", "-1.5s". Nothing when
// malformed. Exact to a double's precision: long durations lose their last nanoseconds.
std::optional<double> parseDuration(std::string_view text);

// Reads a duration given on the command line, exactly, in nanoseconds: a sequence of decimal
// numbers, each with an optional fraction and a unit ("ns", "us" or "µs", "ms", "s", "m", "h"),
// such as "500ms", "30s", "1m30s", "1.5h"; "0" alone is zero. Nothing when malformed, negative
// or beyond the largest duration.
std::optional<int64_t> parseDurationInput(std::string_view text);

} // namespace dlrate
