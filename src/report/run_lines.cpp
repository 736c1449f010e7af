/*
 * Recognises the lines a dlrate run prints and turns each into its RunLine alternative.
 * parseRunLine chooses the form by the fixed text a line starts with and tries the progress form
 * on whatever is left. The parsers are strict: a missing separator or a figure that does not read
 * to its end gives nothing, not a partial result. Separators are searched from the side away from
 * the URL, so a URL that contains the same text stays whole.
 */
#include "report/run_lines.h"

#include <charconv>

#include "lines/notation.h"

namespace dlrate::report {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<int64_t> parseInt(std::string_view s) {
    int64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops without an error at the first character that is no digit, so the end is
    // compared as well: "12x" is refused, as is a number too large for 64 bits.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint64_t> parseUnsigned(std::string_view s) {
    uint64_t v = 0;
    if (s.empty() || s[0] == '-') return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "text index N" at the end of a line: splits off N.
bool splitIndex(std::string_view rest, std::string_view& before, int64_t& index) {
    // The last " index " counts: "a index 2 index 5" gives "a index 2" and 5. The outputs are
    // written only on success.
    size_t at = rest.rfind(" index ");
    if (at == std::string_view::npos) return false;
    auto n = parseInt(rest.substr(at + 7));
    if (!n || *n < 1) return false;
    before = rest.substr(0, at);
    index = *n;
    return true;
}

std::optional<RunLine> parseProgress(std::string_view line) {
    // N ; S ; READ ; TOTAL ; STEP ; URL
    std::string_view parts[6];
    std::string_view rest = line;
    // Five separators are cut from the front, and the URL is all that follows the fifth, even if
    // it contains " ; " itself.
    for (int i = 0; i < 5; i++) {
        size_t at = rest.find(" ; ");
        if (at == std::string_view::npos) return std::nullopt;
        parts[i] = rest.substr(0, at);
        rest = rest.substr(at + 3);
    }
    parts[5] = rest;
    auto index = parseInt(parts[0]);
    auto seconds = parseInt(parts[1]);
    auto read = parseByteCount(parts[2]);
    auto step = parseInt(parts[4]);
    if (!index || !seconds || !read || !step || *index < 1) return std::nullopt;
    Progress p{*index, *seconds, *read, std::nullopt, *step, std::string(parts[5])};
    // "unknown" leaves the total empty; other text that is no byte count makes the whole line
    // unrecognised.
    if (parts[3] != "unknown") {
        p.total = parseByteCount(parts[3]);
        if (!p.total) return std::nullopt;
    }
    return p;
}

std::optional<RunLine> parseFinal(std::string_view line) {
    // time = T size = BYTES for  URL index N bps:  RATE
    std::string_view rest = line.substr(7);
    size_t sizeAt = rest.find(" size = ");
    if (sizeAt == std::string_view::npos) return std::nullopt;
    auto seconds = parseDuration(rest.substr(0, sizeAt));
    rest = rest.substr(sizeAt + 8);
    size_t forAt = rest.find(" for  ");
    if (forAt == std::string_view::npos || !seconds) return std::nullopt;
    auto bytes = parseInt(rest.substr(0, forAt));
    rest = rest.substr(forAt + 6);
    // Searched from the end, since the URL comes before it. From "u index 3 bps:  3200" the rate
    // is "3200", and splitIndex gets "u index 3".
    size_t bpsAt = rest.rfind(" bps:  ");
    if (bpsAt == std::string_view::npos || !bytes) return std::nullopt;
    std::string_view rate = rest.substr(bpsAt + 7);
    std::string_view urlPart;
    int64_t index = 0;
    if (!splitIndex(rest.substr(0, bpsAt), urlPart, index)) return std::nullopt;
    Final f{*seconds, *bytes, std::string(urlPart), index, std::nullopt};
    if (rate != "unknown") {
        f.bitsPerSecond = parseUnsigned(rate);
        if (!f.bitsPerSecond) return std::nullopt;
    }
    return f;
}

} // namespace

std::optional<RunLine> parseRunLine(std::string_view line) {
    if (line == "Download Finished") return Finished{};
    if (startsWith(line, "Spawning download of  ")) {
        std::string_view urlPart;
        int64_t index = 0;
        // The 22 is the length of the prefix just matched. Without a valid index the line is
        // refused and no other form is tried.
        if (!splitIndex(line.substr(22), urlPart, index)) return std::nullopt;
        return Announcement{std::string(urlPart), index};
    }
    if (startsWith(line, "error for  ")) return ErrorFor{std::string(line.substr(11))};
    if (startsWith(line, "time = ")) return parseFinal(line);
    // Progress lines have no fixed start to test for, so this form comes last.
    return parseProgress(line);
}

} // namespace dlrate::report
