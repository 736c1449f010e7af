#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace dlrate {

// A URL argument taken apart once, by the tool's own rules; everything downstream reads these
// fields instead of the text. Percent escapes are decoded in the host parts, user information
// and `path`; `rawQuery` stays as written.
struct URL {
    std::string scheme; // lower case; empty when the argument names none
    std::string opaque; // "scheme:rest" without "//" keeps its rest here
    std::string user;   // a target's user information is never sent
    std::string password;
    bool hasPassword = false;
    std::string hostname;   // without brackets, zone and port; letter case as written
    std::string zone;       // IPv6 zone of a bracketed host ("%25" and after), without the "%"
    bool bracketed = false; // the host was written in brackets (an IPv6 literal)
    std::string port;       // the written digits; empty when none (a lone ":" included)
    std::string path;
    std::string rawPath; // the written path when its escaping differs from the default one
    std::string rawQuery;
    bool forceQuery = false; // a lone "?" at the end
    std::string display;     // the argument as the tool prints it (see displayUnparsed)
};

// Parses one URL argument. The error text reads: parse "URL": reason.
Result<URL> parseURL(std::string_view raw);

// An argument that does not parse, as the tool prints it. Like a parsed URL's `display`: as
// written, but a password shown as "xxxxx" and control bytes (which no URL may hold)
// percent-encoded, so that an argument can never add or break a line of the output.
std::string displayUnparsed(std::string_view raw);

// The port a scheme connects to when the URL names none: "80", "443", "1080" (socks5), or "".
std::string_view defaultPort(std::string_view scheme);

// The written path made fit for the request line: the escaped path ("/" when empty), then "?"
// and the query. The fragment is never part of it, and neither is any space or non-ASCII byte:
// those are percent-encoded.
std::string requestTarget(const URL& url);

// An IPv4 or IPv6 address (IPv4 in its IPv6-mapped form), without zone; nothing for a name.
std::optional<std::array<uint8_t, 16>> parseIPAddress(const std::string& text);

} // namespace dlrate
