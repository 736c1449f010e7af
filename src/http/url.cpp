#include "http/url.h"

#include <arpa/inet.h>
#include <cstring>

#include "support/ascii.h"
#include "support/percent.h"
#include "support/quote.h"

namespace dlrate {
namespace {

enum class Mode { Path, Host, Zone, UserPassword, Fragment };

// Whether `c` is one of `set` (a NUL byte never is).
bool oneOf(unsigned char c, std::string_view set) {
    return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether a byte must be percent-encoded in the given part of a URL.
bool shouldEscape(unsigned char c, Mode mode) {
    if (isAlnum(c)) return false;
    if ((mode == Mode::Host || mode == Mode::Zone) && oneOf(c, "!$&'()*+,;=:[]<>\"")) return false;
    if (oneOf(c, "-_.~")) return false;
    if (oneOf(c, "$&+,/:;=?@")) {
        switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::Fragment: return false;
        default: break;
        }
    }
    return !(mode == Mode::Fragment && oneOf(c, "!()*"));
}

// Decodes percent escapes, rejecting malformed ones and, in hosts, escaped ASCII and characters
// a host may not hold.
Result<std::string> unescape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) {
                std::string_view bad = s.substr(i, 3);
                return Error{"invalid URL escape " + quoteText(bad)};
            }
            std::string_view escape = s.substr(i, 3);
            unsigned char v =
                static_cast<unsigned char>(hexValue(s[i + 1]) << 4 | hexValue(s[i + 2]));
            // Hosts may escape only non-ASCII bytes, apart from "%25" which introduces a zone.
            if (mode == Mode::Host && hexValue(s[i + 1]) < 8 && escape != "%25")
                return Error{"invalid URL escape " + quoteText(escape)};
            if (mode == Mode::Zone && escape != "%25" && v != ' ' && shouldEscape(v, Mode::Host))
                return Error{"invalid URL escape " + quoteText(escape)};
            out.push_back(static_cast<char>(v));
            i += 3;
            continue;
        }
        if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode))
            return Error{"invalid character " + quoteText(s.substr(i, 1)) + " in host name"};
        out.push_back(static_cast<char>(c));
        i++;
    }
    return out;
}

std::string escape(std::string_view s, Mode mode) {
    return percentEncode(s, [mode](unsigned char c) { return shouldEscape(c, mode); });
}

bool validEncodedPath(std::string_view s) {
    for (unsigned char c : s)
        if (!oneOf(c, "!$&'()*+,;=:@[]%") && shouldEscape(c, Mode::Path)) return false;
    return true;
}

bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (unsigned char c : port.substr(1))
        if (!isDigit(c)) return false;
    return true;
}

bool validUserinfo(std::string_view s) {
    for (unsigned char c : s)
        if (!isAlnum(c) && !oneOf(c, "-._:~!$&'()*+,;=%@")) return false;
    return true;
}

// Splits a leading "scheme:" off, leaving `scheme` empty and `rest` the whole text when there
// is none. A ':' first is an error; anything that is not a scheme character before the first ':'
// means there is no scheme.
Result<void> splitScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
    for (size_t i = 0; i < raw.size(); i++) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (isAlpha(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return Error{"missing protocol scheme"};
            scheme = lowerASCII(raw.substr(0, i));
            rest = raw.substr(i + 1);
            return {};
        }
        break;
    }
    rest = raw;
    return {};
}

// Where the host name, zone and port stand in a written host, split before anything is decoded
// (only a non-ASCII byte or "%25" may be escaped there, so decoding cannot move a bracket or ':').
Result<void> parseHost(std::string_view host, URL& url) {
    std::string_view name = host, zone, colonPort;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Error{"missing ']' in host"};
        colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort))
            return Error{"invalid port " + quoteText(colonPort) + " after host"};
        name = host.substr(1, close - 1);
        // An IPv6 zone ("%25" in the brackets) may escape more than the host itself may.
        if (size_t at = name.find("%25"); at != std::string_view::npos) {
            zone = name.substr(at);
            name = name.substr(0, at);
        }
        url.bracketed = true;
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort))
            return Error{"invalid port " + quoteText(colonPort) + " after host"};
        name = host.substr(0, colon);
    }
    auto hostname = unescape(name, Mode::Host);
    if (!hostname) return hostname.error();
    url.hostname = std::move(*hostname);
    if (!zone.empty()) {
        auto decoded = unescape(zone, Mode::Zone);
        if (!decoded) return decoded.error();
        url.zone = decoded->substr(1);
    }
    if (!colonPort.empty()) url.port = std::string(colonPort.substr(1));
    return {};
}

// Reads "userinfo@host"; `passwordText` is left on the written password, so that its place in the
// argument can be masked for printing.
Result<void> parseAuthority(std::string_view authority, URL& url, std::string_view& passwordText) {
    size_t at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), url);
    if (!host) return host.error();
    if (at == std::string_view::npos) return {};
    std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return Error{"net/url: invalid userinfo"};
    size_t colon = userinfo.find(':');
    auto user = unescape(userinfo.substr(0, colon), Mode::UserPassword);
    if (!user) return user.error();
    url.user = std::move(*user);
    if (colon != std::string_view::npos) {
        passwordText = userinfo.substr(colon + 1);
        auto password = unescape(passwordText, Mode::UserPassword);
        if (!password) return password.error();
        url.password = std::move(*password);
        url.hasPassword = true;
    }
    return {};
}

Result<URL> parseWithoutFragment(std::string_view raw, std::string_view& passwordText) {
    if (hasControlByte(raw)) return Error{"net/url: invalid control character in URL"};
    URL url;
    if (raw == "*") {
        url.path = "*";
        return url;
    }
    std::string_view rest;
    if (auto split = splitScheme(raw, url.scheme, rest); !split) return split.error();

    if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
        url.forceQuery = true;
        rest.remove_suffix(1);
    } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
        url.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    if (rest.empty() || rest[0] != '/') {
        if (!url.scheme.empty()) {
            url.opaque = std::string(rest); // "scheme:opaque", never sent
            return url;
        }
        // "name:x/y" without a scheme would read as a scheme; refuse it.
        std::string_view segment = rest.substr(0, rest.find('/'));
        if (segment.find(':') != std::string_view::npos)
            return Error{"first path segment in URL cannot contain colon"};
    }

    bool tripleSlash = rest.substr(0, 3) == "///";
    if ((!url.scheme.empty() || !tripleSlash) && rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        auto ok = parseAuthority(authority, url, passwordText);
        if (!ok) return ok.error();
    }

    auto path = unescape(rest, Mode::Path);
    if (!path) return path.error();
    url.path = std::move(*path);
    if (escape(url.path, Mode::Path) != rest) url.rawPath = std::string(rest);
    return url;
}

// `raw` with `secret` (a part of it) shown as "xxxxx" and control bytes percent-encoded.
std::string shownWithout(std::string_view raw, std::string_view secret) {
    std::string masked(raw);
    if (secret.data() != nullptr) {
        size_t at = static_cast<size_t>(secret.data() - raw.data());
        masked.replace(at, secret.size(), "xxxxx");
    }
    if (!hasControlByte(masked)) return masked;
    return percentEncode(masked, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

} // namespace

Result<URL> parseURL(std::string_view raw) {
    size_t hash = raw.find('#');
    std::string_view withoutFragment = raw.substr(0, hash);
    std::string_view passwordText;
    auto url = parseWithoutFragment(withoutFragment, passwordText);
    if (!url) return Error{"parse " + quoteText(withoutFragment) + ": " + url.error().text};
    if (hash != std::string_view::npos) {
        auto fragment = unescape(raw.substr(hash + 1), Mode::Fragment);
        if (!fragment) return Error{"parse " + quoteText(raw) + ": " + fragment.error().text};
    }
    // "scheme:user:password@host" parses as an opaque URL, which no request is made from: its
    // password is found as in an argument that does not parse.
    url->display = url->opaque.empty() ? shownWithout(raw, passwordText) : displayUnparsed(raw);
    return url;
}

std::string displayUnparsed(std::string_view raw) {
    // Where the password would stand: after the first ':' of the user information, up to the '@'
    // that ends it. The user information starts after the first "//" wherever it stands (blanks
    // or junk before a URL make it fail to parse but hide nothing), else at the start, a scheme
    // and all ("http:user:pass@host" shows as "http:xxxxx@host"). A password typed with '/', '?' or
    // '#' is one reason a URL does not parse, so the user information may run past them: it ends at
    // the last '@' before the first of those that follows an '@'. Masking too much here is safe;
    // showing a password is not.
    std::string_view authority = raw;
    if (size_t slashes = raw.find("//");
        slashes != std::string_view::npos && raw.find('@', slashes) != std::string_view::npos)
        authority = raw.substr(slashes + 2);
    std::string_view secret;
    size_t firstAt = authority.find('@');
    if (firstAt != std::string_view::npos) {
        size_t at = authority.substr(0, authority.find_first_of("/?#", firstAt)).rfind('@');
        size_t colon = authority.substr(0, at).find(':');
        if (colon != std::string_view::npos) secret = authority.substr(colon + 1, at - colon - 1);
    }
    return shownWithout(raw, secret);
}

std::string_view defaultPort(std::string_view scheme) {
    if (scheme == "http") return "80";
    if (scheme == "https") return "443";
    if (scheme == "socks5") return "1080";
    return "";
}

std::string requestTarget(const URL& url) {
    std::string target;
    if (!url.rawPath.empty() && validEncodedPath(url.rawPath)) {
        auto decoded = unescape(url.rawPath, Mode::Path);
        if (decoded && *decoded == url.path) target = url.rawPath;
    }
    if (target.empty()) target = url.path == "*" ? "*" : escape(url.path, Mode::Path);
    if (target.empty()) target = "/";
    if (url.forceQuery || !url.rawQuery.empty()) {
        target.push_back('?');
        // The query travels as written, except bytes that have no place on a request line.
        target +=
            percentEncode(url.rawQuery, [](unsigned char c) { return c <= ' ' || c >= 0x7F; });
    }
    return target;
}

std::optional<std::array<uint8_t, 16>> parseIPAddress(const std::string& text) {
    std::array<uint8_t, 16> out{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out[10] = out[11] = 0xFF;
        std::memcpy(&out[12], &v4, 4);
        return out;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(out.data(), &v6, 16);
        return out;
    }
    return std::nullopt;
}

} // namespace dlrate
