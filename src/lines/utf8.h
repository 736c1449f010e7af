#pragma once

#include <cstddef>
#include <string_view>

namespace dlrate {

// Decodes the UTF-8 sequence at the front of `s` into `rune`; returns its length, or 0 when it
// is not well-formed (a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a sequence cut short). Both programs read run text through it: the escaped form
// and the quoting of rejected words agree on what a character is.
size_t decodeUtf8(std::string_view s, char32_t& rune);

} // namespace dlrate
