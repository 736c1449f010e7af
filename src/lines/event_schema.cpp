#include "lines/event_schema.h"

#include <algorithm>
#include <limits>

#include "lines/escaped_text.h"

namespace dlrate {
namespace {

// Whole decimal digits of `text` from `at`, exactly `count` of them.
std::optional<int64_t> digits(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int64_t v = 0;
    for (size_t i = at; i < at + count; i++) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

void appendRfc3339(std::string& out, int64_t epochNanoseconds) {
    constexpr int64_t perSecond = 1000000000;
    constexpr int64_t perDay = 86400;
    int64_t seconds = epochNanoseconds / perSecond;
    int64_t fraction = epochNanoseconds % perSecond;
    if (fraction < 0) {
        fraction += perSecond;
        seconds--;
    }
    int64_t days = seconds / perDay;
    int64_t inDay = seconds % perDay;
    if (inDay < 0) {
        inDay += perDay;
        days--;
    }
    // The civil date of a day count (proleptic Gregorian, 400-year eras from 0000-03-01), as
    // plain arithmetic: gmtime_r takes the C library's time-zone lock, which every loop thread
    // writing events would contend for.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153; // months from March
    const int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char buf[32];
    auto digits = [&buf](size_t at, int64_t value, int width) {
        for (int i = width - 1; i >= 0; i--) {
            buf[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    digits(0, year, 4);
    buf[4] = '-';
    digits(5, month, 2);
    buf[7] = '-';
    digits(8, day, 2);
    buf[10] = 'T';
    digits(11, inDay / 3600, 2);
    buf[13] = ':';
    digits(14, inDay / 60 % 60, 2);
    buf[16] = ':';
    digits(17, inDay % 60, 2);
    buf[19] = '.';
    digits(20, fraction, 9);
    buf[29] = 'Z';
    out.append(buf, 30);
}

std::string rfc3339(int64_t epochNanoseconds) {
    std::string text;
    appendRfc3339(text, epochNanoseconds);
    return text;
}

void appendJsonText(std::string& out, std::string_view raw) {
    // Printable ASCII but the backslash, the usual case, is its own escaped form: only JSON's
    // escapes apply.
    auto plain = [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; };
    std::string shown;
    if (!std::all_of(raw.begin(), raw.end(), plain)) {
        shown = escapedText(raw);
        raw = shown;
    }
    // The escaped form holds no control character, so a quote and a backslash are all JSON
    // escapes in it.
    for (char c : raw) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

std::optional<int64_t> parseTimestamp(std::string_view s) {
    auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    size_t at = 19;
    int64_t fraction = 0, scale = 1000000000;
    if (at < s.size() && s[at] == '.') {
        at++;
        size_t from = at;
        while (at < s.size() && at - from < 9 && s[at] >= '0' && s[at] <= '9') {
            scale /= 10;
            fraction += (s[at] - '0') * scale;
            at++;
        }
        if (at == from) return std::nullopt;
    }
    if (at + 1 != s.size() || s[at] != 'Z') return std::nullopt;
    int64_t seconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
                      *second; // a four-digit year keeps this far inside int64
    __int128 ns = __int128(seconds) * 1000000000 + fraction;
    if (ns < std::numeric_limits<int64_t>::min() || ns > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return int64_t(ns);
}

} // namespace dlrate
