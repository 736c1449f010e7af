/*
 * Converts byte counts, durations and rates between numbers and text, keeping no state between
 * calls. The formatters choose a unit by magnitude, and the readers multiply each number by the
 * scale of the unit after it. parseByteCount and parseDuration work in doubles and share
 * parseDecimal. parseDurationInput keeps its running total in integers and tests for overflow
 * before each step that could exceed the limit.
 */
#include "lines/notation.h"

#include <cmath>
#include <cstdio>

namespace dlrate {
namespace {

// The byte-count units, each a thousand times the one before; every scale is an exact double.
struct ByteUnit {
    const char* name;
    double scale;
};
// The position in the table is the power of 1000, which formatBytes uses as its index. The largest
// uint64_t, about 18 EB, still falls on the last entry.
constexpr ByteUnit byteUnits[] = {{"B", 1.0},   {"kB", 1e3},  {"MB", 1e6}, {"GB", 1e9},
                                  {"TB", 1e12}, {"PB", 1e15}, {"EB", 1e18}};

// "whole.fraction" with `fraction` written in `digits` digits and its trailing zeros dropped; just
// "whole" when the fraction is zero.
std::string withFraction(uint64_t whole, uint64_t fraction, int digits) {
    std::string out = std::to_string(whole);
    if (fraction == 0) return out;
    char buf[16];
    // The zero padding keeps the place value: 1 and 50 in 3 digits become "050", then "1.05".
    // Unpadded, it would read "1.5".
    snprintf(buf, sizeof buf, "%0*llu", digits, static_cast<unsigned long long>(fraction));
    std::string frac(buf);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
    return out;
}

// Digits with an optional fraction ("12", "1.5"); nothing for anything else, signs included.
std::optional<double> parseDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    double whole = 0, fraction = 0, scale = 1;
    size_t i = 0;
    // Collecting in a double means that a very long number loses precision instead of wrapping
    // round.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) whole = whole * 10 + (s[i] - '0');
    if (i == 0) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
        size_t start = ++i;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
            fraction += (scale /= 10) * (s[i] - '0');
        // A point needs digits on both sides: "5." fails here and ".5" fails above.
        if (i == start) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return whole + fraction;
}

} // namespace

std::string formatBytes(uint64_t count) {
    char buf[32];
    // Small counts are shown exactly, and zero never reaches the logarithm below.
    if (count < 10) {
        snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(count));
        return buf;
    }
    double x = static_cast<double>(count);
    int e = static_cast<int>(std::floor(std::log(x) / std::log(1000.0)));
    // Rounds to one decimal: 1500 gives e = 1, then floor(15.5) / 10 = 1.5, shown as "1.5 kB". The
    // unit is already chosen by then, so 999999 becomes "1000 kB".
    double v = std::floor(x / byteUnits[e].scale * 10 + 0.5) / 10;
    snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, byteUnits[e].name);
    return buf;
}

std::string formatDuration(int64_t nanoseconds) {
    if (nanoseconds == 0) return "0s";
    bool negative = nanoseconds < 0;
    // Unsigned negation gives the magnitude of the most negative count too.
    uint64_t u =
        negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
    std::string text;
    // Below one second a single unit with a fraction is used: 1500 gives whole 1 and fraction 500,
    // so "1.5µs".
    if (u < 1000000000ULL) {
        if (u < 1000ULL) {
            text = std::to_string(u) + "ns";
        } else if (u < 1000000ULL) {
            text = withFraction(u / 1000, u % 1000, 3) + "\xC2\xB5s";
        } else {
            text = withFraction(u / 1000000, u % 1000000, 6) + "ms";
        }
    } else {
        uint64_t secs = u / 1000000000ULL;
        // The text grows from the right, with larger units put in front. 7200 seconds gives "0s",
        // then "0m0s", then "2h0m0s": once a larger unit appears, the zero ones below it stay.
        text = withFraction(secs % 60, u % 1000000000ULL, 9) + "s";
        uint64_t mins = secs / 60;
        if (mins > 0) {
            text = std::to_string(mins % 60) + "m" + text;
            uint64_t hours = mins / 60;
            if (hours > 0) text = std::to_string(hours) + "h" + text;
        }
    }
    return negative ? "-" + text : text;
}

double durationSeconds(int64_t nanoseconds) {
    // Splitting first keeps precision: a count above 2^53 nanoseconds, about 104 days, need not
    // fit a double exactly, but its whole seconds do. Both parts carry the sign, so -1500000000
    // gives -1 and -0.5.
    int64_t sec = nanoseconds / 1000000000LL;
    int64_t nsec = nanoseconds % 1000000000LL;
    return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

uint64_t bitsPerSecond(int64_t bytes, int64_t nanoseconds) {
    // 3000 bytes in 1500000000 ns is 2000 bytes per second, so 16000.
    double rate = static_cast<double>(bytes) / durationSeconds(nanoseconds) * 8;
    const double top = 9223372036854775808.0; // 2^63
    if (rate < top) {
        if (!(rate >= 0)) return 0; // negative or NaN: impossible for a real transfer
        return static_cast<uint64_t>(rate);
    }
    double rest = rate - top;
    // The negated test also catches NaN, which fails `rate < top` above and so arrives here: zero
    // bytes over zero time returns 2^63.
    if (!(rest < top))
        return 1ULL << 63; // infinite or beyond 2^64: what the hardware conversion yields
    return static_cast<uint64_t>(rest) | (1ULL << 63);
}

std::optional<double> parseByteCount(std::string_view text) {
    size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto value = parseDecimal(text.substr(0, space));
    if (!value) return std::nullopt;
    // The unit must match all the text after the first space, including case, so "1.5 KB" and "1.5
    // kB" give nothing.
    for (const ByteUnit& unit : byteUnits)
        if (text.substr(space + 1) == unit.name) return *value * unit.scale;
    return std::nullopt;
}

std::optional<double> parseDuration(std::string_view text) {
    if (text == "0s") return 0.0;
    bool negative = text.starts_with("-");
    if (negative) text.remove_prefix(1);
    double total = 0;
    bool any = false;
    // Each pass takes one number and its unit: "1m30.5s" adds 60, then 30.5, for 90.5. The order
    // of units is not checked, and neither are repeats.
    while (!text.empty()) {
        size_t i = 0;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) i++;
        auto value = parseDecimal(text.substr(0, i));
        if (!value) return std::nullopt;
        text.remove_prefix(i);
        // "ms" must stay ahead of "m", or "250ms" would be read as 250 minutes followed by a stray
        // "s".
        static const std::pair<std::string_view, double> units[] = {
            {"ns", 1e-9}, {"\xC2\xB5s", 1e-6}, {"ms", 1e-3}, {"s", 1}, {"m", 60}, {"h", 3600}};
        bool matched = false;
        for (const auto& [unit, scale] : units) {
            if (text.starts_with(unit)) {
                total += *value * scale;
                text.remove_prefix(unit.size());
                matched = any = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
    }
    // Rejects an empty text and a lone "-", for which the loop never runs.
    if (!any) return std::nullopt;
    return negative ? -total : total;
}

std::optional<int64_t> parseDurationInput(std::string_view text) {
    if (text == "0") return 0;
    if (text.empty()) return std::nullopt;
    struct Unit {
        std::string_view name;
        uint64_t nanoseconds;
    };
    // Longer names first, so that "ms" is not read as "m".
    static constexpr Unit units[] = {
        {"ns", 1},           {"us", 1000},      {"\xC2\xB5s", 1000}, // µs, MICRO SIGN
        {"\xCE\xBCs", 1000},                                         // μs, GREEK SMALL LETTER MU
        {"ms", 1000000},     {"s", 1000000000}, {"m", 60000000000},  {"h", 3600000000000}};
    constexpr uint64_t limit = 9223372036854775807ULL; // the largest duration there is
    uint64_t total = 0;
    while (!text.empty()) {
        uint64_t whole = 0, fraction = 0, scale = 1;
        bool digits = false;
        size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, digits = true) {
            auto digit = static_cast<uint64_t>(text[i] - '0');
            // Tested before multiplying, so `whole` never passes the limit.
            if (whole > (limit - digit) / 10) return std::nullopt;
            whole = whole * 10 + digit;
        }
        if (i < text.size() && text[i] == '.') {
            for (i++; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, digits = true) {
                if (scale > limit / 10) continue; // digits past a nanosecond's worth change nothing
                fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
                scale *= 10;
            }
        }
        // One digit on either side of the point is enough, so ".5s" and "5.s" are accepted here,
        // unlike in parseDecimal. A sign is not a digit, so "-1s" stops here.
        if (!digits) return std::nullopt;
        text.remove_prefix(i);
        const Unit* unit = nullptr;
        for (const Unit& u : units)
            if (text.starts_with(u.name)) {
                unit = &u;
                break;
            }
        if (unit == nullptr) return std::nullopt;
        text.remove_prefix(unit->name.size());
        if (whole > limit / unit->nanoseconds) return std::nullopt;
        // "1.5h" has whole 1, fraction 5 and scale 10: 3600000000000 + 1800000000000. The cast
        // drops any part below a nanosecond.
        uint64_t value = whole * unit->nanoseconds +
                         static_cast<uint64_t>(static_cast<long double>(fraction) *
                                               static_cast<long double>(unit->nanoseconds) /
                                               static_cast<long double>(scale));
        // Comparing with the room left avoids a sum that could exceed the limit, so the final cast
        // to int64_t always fits.
        if (value > limit - total) return std::nullopt;
        total += value;
    }
    return static_cast<int64_t>(total);
}

} // namespace dlrate
