/*
 * Checks a header and a resolve entry given as text, returning nullopt when the value is
 * acceptable and otherwise a short reason to show.
 */
#include "cli/option_values.h"

#include <arpa/inet.h>

#include "support/ascii.h"

namespace dlrate {
namespace {

// The characters of a header name (a token).
bool tokenChar(unsigned char c) {
    constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    return isAlnum(c) || (c != 0 && others.find(static_cast<char>(c)) != std::string_view::npos);
}

bool validPort(std::string_view port) {
    // Five digits at most keep n at 99999 or below, so it cannot overflow; "00080" passes as 80.
    if (port.empty() || port.size() > 5) return false;
    unsigned n = 0;
    for (unsigned char c : port) {
        if (!isDigit(c)) return false;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 65535;
}

} // namespace

std::optional<std::string> checkHeader(std::string_view header) {
    // Covers the value too, since the token check below sees only the name; a line break could
    // start another header.
    for (char c : header)
        if (c == '\r' || c == '\n' || c == '\0') return "a header may not hold CR, LF or NUL";
    size_t colon = header.find(':');
    if (colon == std::string_view::npos) return "want \"Name: value\"";
    std::string_view name = header.substr(0, colon);
    if (name.empty()) return "the header name is empty";
    for (unsigned char c : name)
        if (!tokenChar(c)) return "the header name is not a token";
    return std::nullopt;
}

std::optional<std::string> checkResolve(std::string_view entry) {
    size_t first = entry.find(':');
    // Without a first colon this stays npos, so one test below catches either colon missing.
    size_t second = first == std::string_view::npos ? first : entry.find(':', first + 1);
    if (second == std::string_view::npos) return "want HOST:PORT:ADDRESS";
    std::string_view host = entry.substr(0, first);
    std::string_view port = entry.substr(first + 1, second - first - 1);
    // Takes everything after the second colon, so "a:443:[::1]" keeps "[::1]" whole.
    std::string address(entry.substr(second + 1));
    if (host.empty()) return "want HOST:PORT:ADDRESS";
    if (!validPort(port)) return "the port must be a number from 1 to 65535";
    // Sixteen bytes fit either address family; only inet_pton's result matters, the bytes are
    // dropped.
    unsigned char buf[16];
    bool v6 = address.size() > 2 && address.front() == '[' && address.back() == ']';
    bool ok = v6 ? inet_pton(AF_INET6, address.substr(1, address.size() - 2).c_str(), buf) == 1
                 : inet_pton(AF_INET, address.c_str(), buf) == 1;
    if (!ok) return "the address must be an IPv4 address or an IPv6 address in brackets";
    return std::nullopt;
}

} // namespace dlrate
