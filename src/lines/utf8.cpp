/*
 * Decodes and validates one character at a time, without reading past the end of the text.
 */
#include "lines/utf8.h"

namespace dlrate {

size_t decodeUtf8(std::string_view s, char32_t& rune) {
    if (s.empty()) return 0;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    size_t len;
    char32_t min;
    if (c < 0x80) {
        rune = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        // `min` is the smallest code point that needs this length. The bytes C0 80 decode to 0,
        // below 0x80, and are rejected as overlong.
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
    // `rune` may already have been overwritten on failure, so callers must test the result first.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return len;
}

} // namespace dlrate
