#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace dlrate {

// A URL argument taken apart by the tool's own rules. Percent escapes are decoded in `host` and
// `path`; `rawQuery` stays as written.
struct URL {
    std::string scheme; // lower case; empty when the argument names none
    std::string opaque; // "scheme:rest" without "//" keeps its rest here
    std::string host;   // host and optional ":port", as written but unescaped
    std::string user;   // unescaped user information; a target's is never sent
    std::string password;
    bool hasPassword = false;
    std::string path;
    std::string rawPath; // the written path when its escaping differs from the default one
    std::string rawQuery;
    bool forceQuery = false; // a lone "?" at the end
};

// Parses one URL argument. The error text reads: parse "URL": reason.
Result<URL> parseURL(std::string_view raw);

// The host without port and without the brackets of an IPv6 literal.
std::string urlHostname(const URL& url);
// The port digits, or empty when the URL names none.
std::string urlPort(const URL& url);

// "host:port" or "[v6]:port" → host (without brackets), port; false when there is no port to
// split off (then neither is touched).
bool splitHostPort(const std::string& hostPort, std::string& host, std::string& port);

// What goes on the request line: the escaped path ("/" when empty), then "?" and the query. The
// fragment is never part of it, and neither is any space or non-ASCII byte: those are
// percent-encoded.
std::string requestTarget(const URL& url);

// The argument as written, with the password of its user information (if any) shown as "xxxxx".
// Works on arguments that do not parse too, since those are printed as well.
std::string redactPassword(std::string_view raw);

// The argument as the tool prints it: password hidden, and control bytes (which no URL may
// hold) percent-encoded, so that an argument can never add or break a line of the output.
std::string displayURL(std::string_view raw);

} // namespace dlrate
