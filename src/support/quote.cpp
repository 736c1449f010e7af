#include "support/quote.h"

#include <cstdint>
#include <cstdio>

namespace dlrate {
namespace {

// Decodes one UTF-8 sequence at the front of `s`; returns its length, or 0 when it is invalid
// (overlong, surrogate, out of range or cut short).
size_t decodeUtf8(std::string_view s, char32_t& rune) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    size_t len;
    char32_t min;
    if (c < 0x80) {
        rune = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, rune = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, rune = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, rune = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (size_t i = 1; i < len; i++) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        rune = (rune << 6) | (b(i) & 0x3F);
    }
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return len;
}

// Printable in the Unicode sense: not a control, format, separator (other than the ASCII space),
// private-use or noncharacter code point.
bool isPrintable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r < 0x7F) return true;
    if (r <= 0x9F || r == 0xA0 || r == 0xAD) return false;
    if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
    if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if ((r & 0xFFFE) == 0xFFFE) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if ((r >= 0xE0000 && r <= 0xE007F) || r >= 0xF0000) return false;
    return true;
}

} // namespace

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    char buf[16];
    while (!text.empty()) {
        char32_t rune = 0;
        size_t len = decodeUtf8(text, rune);
        if (len == 0) {
            snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[0]));
            out.append(buf);
            text.remove_prefix(1);
            continue;
        }
        if (rune == '"' || rune == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(rune));
        } else if (isPrintable(rune)) {
            out.append(text.substr(0, len));
        } else {
            switch (rune) {
            case '\a': out.append("\\a"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\v': out.append("\\v"); break;
            default:
                if (rune < 0x80) {
                    snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(rune));
                } else if (rune < 0x10000) {
                    snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(rune));
                } else {
                    snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(rune));
                }
                out.append(buf);
            }
        }
        text.remove_prefix(len);
    }
    out.push_back('"');
    return out;
}

} // namespace dlrate
