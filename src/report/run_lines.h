#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dlrate::report {

// The line forms a dlrate run prints on standard output.
struct Announcement {
    std::string url;
    int64_t index; // 1-based
};
struct Progress {
    int64_t index;
    int64_t seconds;
    double bytesRead;         // read back from the byte-count notation: 3 significant digits
    std::optional<double> total; // nothing when "unknown"
    int64_t step;
    std::string url;
};
struct Final {
    double seconds;
    int64_t bytes;
    std::string url;
    int64_t index;
    std::optional<uint64_t> bitsPerSecond; // nothing when "unknown"
};
struct ErrorFor {
    std::string url;
};
struct Finished {};

using RunLine = std::variant<Announcement, Progress, Final, ErrorFor, Finished>;

// One line without its line feed; nothing when it is not a line dlrate prints.
std::optional<RunLine> parseRunLine(std::string_view line);

// "1.5 kB" → 1500; "12 MB" → 12000000. Nothing when malformed.
std::optional<double> parseByteCount(std::string_view text);
// "1m30.5s", "250ms", "1.5µs", "0s" → seconds. Nothing when malformed.
std::optional<double> parseDurationText(std::string_view text);

} // namespace dlrate::report
