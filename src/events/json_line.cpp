#include "events/json_line.h"

#include <charconv>
#include <ctime>

namespace dlrate {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when it is not one.
size_t wellFormedLength(std::string_view s) {
    auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(0);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < n; i++)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return n;
}

void appendByteEscape(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789abcdef";
    // A backslash as JSON writes it, then "xNN".
    out += "\\\\x";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

void appendNumber(std::string& out, auto value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

} // namespace

std::string rfc3339(int64_t epochNanoseconds) {
    constexpr int64_t perSecond = 1000000000;
    int64_t seconds = epochNanoseconds / perSecond;
    int64_t fraction = epochNanoseconds % perSecond;
    if (fraction < 0) {
        fraction += perSecond;
        seconds--;
    }
    time_t t = static_cast<time_t>(seconds);
    struct tm utc {};
    gmtime_r(&t, &utc);
    char buf[48];
    int n = snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     static_cast<long long>(fraction));
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

void appendJsonText(std::string& out, std::string_view raw) {
    while (!raw.empty()) {
        auto c = static_cast<unsigned char>(raw[0]);
        // Printable ASCII, the usual case, goes straight through.
        if (c >= 0x20 && c < 0x7F) {
            if (c == '"') {
                out += "\\\"";
            } else if (c == '\\') {
                out += "\\\\\\\\"; // doubled, as JSON writes each of the two
            } else {
                out += static_cast<char>(c);
            }
            raw.remove_prefix(1);
            continue;
        }
        size_t n = wellFormedLength(raw);
        // C0 controls and DEL are single bytes; C1 controls (U+0080-U+009F) are 0xC2 0x80-0x9F.
        bool control = c < 0x20 || c == 0x7F ||
                       (n == 2 && c == 0xC2 && static_cast<unsigned char>(raw[1]) <= 0x9F);
        if (n == 0 || control) {
            // A malformed sequence is escaped one byte at a time, so that it never takes a
            // well-formed character after it along.
            size_t count = n == 0 ? 1 : n;
            for (size_t i = 0; i < count; i++)
                appendByteEscape(out, static_cast<unsigned char>(raw[i]));
            raw.remove_prefix(count);
            continue;
        }
        out.append(raw.substr(0, n));
        raw.remove_prefix(n);
    }
}

JsonLine::JsonLine(int64_t epochNanoseconds, std::string_view event) {
    line_.reserve(160);
    line_ += "{\"ts\":\"";
    line_ += rfc3339(epochNanoseconds);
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
