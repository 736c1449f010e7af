/*
 * Turns arbitrary bytes into printable UTF-8 and back. The escaper walks the text one decoded
 * character at a time, and the reader undoes exactly the two forms it writes, a doubled backslash
 * and a two-digit hex escape.
 */
#include "lines/escaped_text.h"

#include "lines/utf8.h"

namespace dlrate {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0xF];
}

// Upper-case digits give -1, so "\xC2" is left as written; appendByteEscape writes lower case
// only.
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
        char32_t rune = 0;
        size_t n = decodeUtf8(raw, rune);
        bool control = rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); // C0, DEL, C1
        if (n == 0 || control) {
            // A malformed sequence is escaped one byte at a time, so that it never takes a
            // well-formed character after it along.
            size_t count = n == 0 ? 1 : n;
            // A control character is escaped byte by byte: U+0085, encoded as C2 85, becomes
            // "\xc2\x85".
            for (size_t i = 0; i < count; i++)
                appendByteEscape(out, static_cast<unsigned char>(raw[i]));
            raw.remove_prefix(count);
            continue;
        }
        if (rune == '\\') out += '\\';
        out.append(raw.substr(0, n));
        raw.remove_prefix(n);
    }
    return out;
}

std::string unescapedText(std::string_view shown) {
    std::string raw;
    raw.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); i++) {
        // Both backslashes are consumed together. Otherwise a raw "\x41", shown as "\\x41", would
        // come back as a backslash and "A".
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
