#pragma once

#include <string>
#include <string_view>

namespace dlrate {

// Double-quoted text with backslash escapes for quotes, backslashes and unprintable characters,
// the way option errors show a rejected word: "a\"b", "\x01", "\u00a0". Invalid UTF-8 bytes are
// shown as \xNN.
std::string quoteText(std::string_view text);

} // namespace dlrate
