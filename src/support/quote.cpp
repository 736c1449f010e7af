/*
 * Builds a double-quoted, escaped copy of any byte string by walking it from the front. Each round
 * decodes one code point, writes it either as it stands or as an escape, and drops the bytes it
 * used, so the loop ends when the view is empty. Empty input gives just the two quotes.
 */
#include "support/quote.h"

#include <cstdint>
#include <cstdio>

#include "lines/utf8.h"

namespace dlrate {
namespace {

// Printable in the Unicode sense: not a control, format, separator (other than the ASCII space),
// private-use or noncharacter code point.
bool isPrintable(char32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r < 0x7F) return true;
    if (r <= 0x9F || r == 0xA0 || r == 0xAD) return false;
    if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
    if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    // The last two code points of each plane are noncharacters: 0x1FFFE and 0x1FFFF both leave
    // 0xFFFE under this mask.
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
        // A zero length means that no code point starts here. Dropping a single byte keeps the
        // loop moving and lets decoding pick up again at the next one.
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
