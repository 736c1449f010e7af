#include "events/json_line.h"

#include <algorithm>
#include <charconv>

#include "lines/escaped_text.h"

namespace dlrate {
namespace {

void appendNumber(std::string& out, auto value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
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

JsonLine::JsonLine(int64_t epochNanoseconds, std::string_view event) {
    line_.reserve(320); // an end event, the longest usual line, without growing
    line_ += "{\"ts\":\"";
    appendRfc3339(line_, epochNanoseconds);
    line_ += "\",\"event\":\"";
    line_ += event;
    line_ += '"';
    first_ = false;
}

void JsonLine::key(std::string_view name) {
    if (!first_) line_ += ',';
    first_ = false;
    line_ += '"';
    line_ += name;
    line_ += "\":";
}

JsonLine& JsonLine::number(std::string_view name, int64_t value) {
    key(name);
    appendNumber(line_, value);
    return *this;
}

JsonLine& JsonLine::unsignedNumber(std::string_view name, uint64_t value) {
    key(name);
    appendNumber(line_, value);
    return *this;
}

JsonLine& JsonLine::flag(std::string_view name, bool value) {
    key(name);
    line_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::text(std::string_view name, std::string_view value) {
    key(name);
    line_ += '"';
    appendJsonText(line_, value);
    line_ += '"';
    return *this;
}

JsonLine& JsonLine::texts(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    line_ += '[';
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0) line_ += ',';
        line_ += '"';
        appendJsonText(line_, values[i]);
        line_ += '"';
    }
    line_ += ']';
    return *this;
}

JsonLine& JsonLine::open(std::string_view name) {
    key(name);
    line_ += '{';
    first_ = true;
    return *this;
}

JsonLine& JsonLine::close() {
    line_ += '}';
    first_ = false;
    return *this;
}

std::string JsonLine::done() {
    line_ += "}\n";
    return std::move(line_);
}

} // namespace dlrate
