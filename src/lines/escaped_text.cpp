#include "lines/escaped_text.h"

namespace dlrate {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, or a
// sequence cut short).
size_t wellFormedLength(std::string_view s) {
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto tail = [&](size_t i) { return byte(i) >= 0x80 && byte(i) <= 0xBF; };
    unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

constexpr char hexDigits[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0xF];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string escapedText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        auto c = static_cast<unsigned char>(raw[0]);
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
        if (c == '\\') out += '\\';
        out.append(raw.substr(0, n));
        raw.remove_prefix(n);
    }
    return out;
}

std::string unescapedText(std::string_view shown) {
    std::string raw;
    raw.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); i++) {
        if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
            raw += '\\';
            i++;
        } else if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
                   hexValue(shown[i + 2]) >= 0 && hexValue(shown[i + 3]) >= 0) {
            raw += static_cast<char>(hexValue(shown[i + 2]) * 16 + hexValue(shown[i + 3]));
            i += 3;
        } else {
            raw += shown[i];
        }
    }
    return raw;
}

} // namespace dlrate
