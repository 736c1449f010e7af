#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dlrate {

// The five line forms dlrate prints on standard output, each with its writer and its reader, so
// that what one program prints and the other reads cannot drift apart.
//
// Writers return the whole line including its '\n'. A URL is given as it is to be shown (password
// hidden) and is printed as it is; `index` is the printed, 1-based index.

// "Spawning download of  URL index N": a transfer is about to start.
std::string announcementLine(std::string_view url, int64_t index);

struct ProgressFields {
    int64_t index;
    int64_t seconds;     // whole seconds since the transfer started
    int64_t totalRead;   // body bytes so far
    int64_t contentSize; // the declared length; -1 when the response declares none
    int64_t stepSize;    // bytes of the latest piece
    std::string_view url;
};
// "N ; S ; READ ; TOTAL ; STEP ; URL", once per newly elapsed whole second. READ and TOTAL are in
// byte-count notation; TOTAL is "unknown" when no length was declared.
std::string progressLine(const ProgressFields& f);

struct FinalFields {
    std::chrono::nanoseconds elapsed;
    int64_t totalRead;
    std::string_view url;
    int64_t index;
};
// "time = T size = B for  URL index N bps:  RATE": T in duration notation, B the exact byte
// count, RATE the average bits per second, "unknown" when the measured time is zero.
std::string finalLine(const FinalFields& f);

// "error for  URL": the transfer failed.
std::string errorForLine(std::string_view url);

// "Download Finished": the last line of a complete run.
std::string finishedLine();

// What the reader makes of each form.
struct Announcement {
    std::string url;
    int64_t index; // 1-based
};
struct Progress {
    int64_t index;
    int64_t seconds;
    double bytesRead;            // read back from the byte-count notation: 3 significant digits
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

// One line without its line feed; nothing when it is not a line dlrate prints. A URL may contain
// any of the lines' fixed words: the fields before a URL are found from the start of the line,
// those after it from the end.
std::optional<RunLine> parseRunLine(std::string_view line);

} // namespace dlrate
