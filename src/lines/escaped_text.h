#pragma once

#include <string>
#include <string_view>

namespace dlrate {

// Text that came from a run (URLs, run names, errors, host names) as both programs write it:
// well-formed UTF-8 as it is, but with each backslash doubled and each byte of a control
// character (C0, DEL, C1) or of a sequence that is not well-formed UTF-8 as "\xNN" (lower-case
// hex). The result is printable UTF-8, and unescapedText reads it back to the exact bytes.
std::string escapedText(std::string_view raw);

// The bytes escapedText was given. A backslash that starts neither "\\" nor "\xNN" is kept as
// it is, so that text written by something else reads back unchanged.
std::string unescapedText(std::string_view shown);

} // namespace dlrate
