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

} // namespace dlrate::report
