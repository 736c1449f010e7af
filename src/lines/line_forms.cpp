/*
 * Builds each printed line by handing fixed words and values to consoleText, and reads lines back
 * by searching for those same words with their joints added. parseRunLine picks the form from the
 * start of the line and passes what follows to a parser. The parsers cut the text at the marks and
 * convert each piece with a strict number reader, so one bad field rejects the whole line. Writers
 * and readers share the word constants, so a changed word changes on both sides at once.
 */
#include "lines/line_forms.h"

#include <charconv>

#include "lines/console_text.h"
#include "lines/notation.h"

namespace dlrate {
namespace {

// The fixed words of the lines, as operands of consoleText. It joins operands with one space,
// which is where the double spaces after "of", "for" and "bps:" come from.
constexpr std::string_view announcementWords = "Spawning download of ";
constexpr std::string_view indexWord = "index";
constexpr std::string_view fieldBar = ";";
constexpr std::string_view timeWords = "time =";
constexpr std::string_view sizeWords = "size =";
constexpr std::string_view forWord = "for ";
constexpr std::string_view bpsWord = "bps: ";
constexpr std::string_view errorWords = "error for ";
constexpr std::string_view finishedWords = "Download Finished";
constexpr std::string_view unknownWord = "unknown";

// consoleText's joint between two operands.
constexpr char joint = ' ';

// For words that open a line: nothing comes before them, so only the joint after them belongs to
// the mark.
std::string leading(std::string_view words) { return std::string(words) + joint; }
std::string between(std::string_view words) { return joint + std::string(words) + joint; }

// What the reader looks for: the fixed words with the joints consoleText puts around them.
struct Marks {
    std::string announcementStart = leading(announcementWords); // "Spawning download of  "
    std::string index = between(indexWord);                     // " index "
    std::string bar = between(fieldBar);                        // " ; "
    std::string timeStart = leading(timeWords);                 // "time = "
    std::string size = between(sizeWords);                      // " size = "
    std::string forURL = between(forWord);                      // " for  "
    std::string bps = between(bpsWord);                         // " bps:  "
    std::string errorStart = leading(errorWords);               // "error for  "
};

// Built on the first call and kept until the program ends, so references to the marks stay valid.
// The language initialises a local static once even when threads race to it.
const Marks& marks() {
    static const Marks built;
    return built;
}

// The number must fill the whole text: "12x", " 12" and "+12" give nothing, as does a value beyond
// int64. A leading minus is accepted, so callers check the range themselves.
std::optional<int64_t> parseInt(std::string_view s) {
    int64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Needed for rates, which can reach 2^63 and above, where parseInt would report overflow.
std::optional<uint64_t> parseUnsigned(std::string_view s) {
    uint64_t v = 0;
    if (s.empty() || s[0] == '-') return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "text index N" at the end of a line: splits off N, which must be a printed (1-based) index.
bool splitIndex(std::string_view rest, std::string_view& before, int64_t& index) {
    const std::string& mark = marks().index;
    size_t at = rest.rfind(mark);
    if (at == std::string_view::npos) return false;
    auto n = parseInt(rest.substr(at + mark.size()));
    if (!n || *n < 1) return false;
    before = rest.substr(0, at);
    index = *n;
    return true;
}

std::optional<RunLine> parseAnnouncement(std::string_view rest) {
    // URL index N
    std::string_view urlPart;
    int64_t index = 0;
    if (!splitIndex(rest, urlPart, index)) return std::nullopt;
    return Announcement{std::string(urlPart), index};
}

std::optional<RunLine> parseProgress(std::string_view line) {
    // N ; S ; READ ; TOTAL ; STEP ; URL
    const std::string& bar = marks().bar;
    std::string_view parts[6];
    std::string_view rest = line;
    for (int i = 0; i < 5; i++) {
        // Cutting at the first bar five times leaves everything after the fifth to the URL, so a
        // URL that itself contains " ; " stays whole.
        size_t at = rest.find(bar);
        if (at == std::string_view::npos) return std::nullopt;
        parts[i] = rest.substr(0, at);
        rest = rest.substr(at + bar.size());
    }
    parts[5] = rest;
    auto index = parseInt(parts[0]);
    auto seconds = parseInt(parts[1]);
    auto read = parseByteCount(parts[2]);
    auto step = parseInt(parts[4]);
    if (!index || !seconds || !read || !step || *index < 1) return std::nullopt;
    Progress p{*index, *seconds, *read, std::nullopt, *step, std::string(parts[5])};
    // Only the exact word leaves the total empty. Other text must parse, so a damaged total
    // rejects the line and does not pass for an undeclared length.
    if (parts[3] != unknownWord) {
        p.total = parseByteCount(parts[3]);
        if (!p.total) return std::nullopt;
    }
    return p;
}

std::optional<RunLine> parseFinal(std::string_view rest) {
    // T size = BYTES for  URL index N bps:  RATE
    const Marks& m = marks();
    size_t sizeAt = rest.find(m.size);
    if (sizeAt == std::string_view::npos) return std::nullopt;
    auto seconds = parseDuration(rest.substr(0, sizeAt));
    rest = rest.substr(sizeAt + m.size.size());
    size_t forAt = rest.find(m.forURL);
    if (forAt == std::string_view::npos || !seconds) return std::nullopt;
    auto bytes = parseInt(rest.substr(0, forAt));
    rest = rest.substr(forAt + m.forURL.size());
    // Searched from the end, since the URL lies before this mark and may contain the same text.
    size_t bpsAt = rest.rfind(m.bps);
    if (bpsAt == std::string_view::npos || !bytes) return std::nullopt;
    std::string_view rate = rest.substr(bpsAt + m.bps.size());
    std::string_view urlPart;
    int64_t index = 0;
    if (!splitIndex(rest.substr(0, bpsAt), urlPart, index)) return std::nullopt;
    Final f{*seconds, *bytes, std::string(urlPart), index, std::nullopt};
    if (rate != unknownWord) {
        f.bitsPerSecond = parseUnsigned(rate);
        if (!f.bitsPerSecond) return std::nullopt;
    }
    return f;
}

} // namespace

std::string announcementLine(std::string_view url, int64_t index) {
    return consoleText({announcementWords, url, indexWord, index});
}

std::string progressLine(const ProgressFields& f) {
    // No declared length reads better as "unknown" than as the 18 EB that -1 would show.
    std::string total = f.contentSize == -1 ? std::string(unknownWord)
                                            : formatBytes(static_cast<uint64_t>(f.contentSize));
    return consoleText({f.index, fieldBar, f.seconds, fieldBar,
                        formatBytes(static_cast<uint64_t>(f.totalRead)), fieldBar, total, fieldBar,
                        f.stepSize, fieldBar, f.url});
}

// Without the zero case, bitsPerSecond would divide by zero and return 2^63, which would print as
// a real rate.
std::string finalLine(const FinalFields& f) {
    // A zero measured time has no meaningful rate.
    std::string rate = f.elapsed.count() == 0
                           ? std::string(unknownWord)
                           : std::to_string(bitsPerSecond(f.totalRead, f.elapsed.count()));
    // The byte count goes out as a plain integer, not through formatBytes, because parseFinal
    // reads it with parseInt.
    return consoleText({timeWords, f.elapsed, sizeWords, f.totalRead, forWord, f.url, indexWord,
                        f.index, bpsWord, rate});
}

std::string errorForLine(std::string_view url) { return consoleText({errorWords, url}); }

std::string finishedLine() { return consoleText({finishedWords}); }

std::optional<RunLine> parseRunLine(std::string_view line) {
    const Marks& m = marks();
    if (line == finishedWords) return Finished{};
    if (line.starts_with(m.announcementStart))
        return parseAnnouncement(line.substr(m.announcementStart.size()));
    // All the remaining text is taken as the URL without any check, even when it is empty.
    if (line.starts_with(m.errorStart))
        return ErrorFor{std::string(line.substr(m.errorStart.size()))};
    if (line.starts_with(m.timeStart)) return parseFinal(line.substr(m.timeStart.size()));
    // A progress line opens with a number and has no opening word to test for, so it is what
    // remains once the other forms are ruled out. Unrelated text is rejected there for want of
    // bars or numbers.
    return parseProgress(line);
}

} // namespace dlrate
