#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dlrate {

// Checks a "-header" value: "Name: value", the name a token, no CR, LF or NUL anywhere.
// Returns the reason it is refused, which never repeats the value (it may carry a token).
std::optional<std::string> checkHeader(std::string_view header);

// Checks a "-resolve" value: "HOST:PORT:ADDRESS", PORT 1 to 65535, ADDRESS an IPv4 address or an
// IPv6 address in brackets. Returns the reason it is refused.
std::optional<std::string> checkResolve(std::string_view entry);

} // namespace dlrate
