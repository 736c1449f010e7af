#include "http/url.h"

#include "cli/quote.h"

namespace dlrate {
namespace {

enum class Mode { Path, Host, Zone, UserPassword, Fragment };

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned char unhex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Whether a byte must be percent-encoded in the given part of a URL.
bool shouldEscape(unsigned char c, Mode mode) {
    if (isAlnum(c)) return false;
    if (mode == Mode::Host || mode == Mode::Zone) {
        switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
            return false;
        }
    }
    switch (c) {
    case '-': case '_': case '.': case '~':
        return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
        switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::Fragment: return false;
        default: break;
        }
    }
    if (mode == Mode::Fragment) {
        switch (c) {
        case '!': case '(': case ')': case '*':
            return false;
        }
    }
    return true;
}

// Decodes percent escapes, rejecting malformed ones and, in hosts, escaped ASCII and characters
// a host may not hold.
Result<std::string> unescape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
                std::string_view bad = s.substr(i, 3);
                return Error{"invalid URL escape " + quoteText(bad)};
            }
            std::string_view escape = s.substr(i, 3);
            unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
            // Hosts may escape only non-ASCII bytes, apart from "%25" which introduces a zone.
            if (mode == Mode::Host && unhex(s[i + 1]) < 8 && escape != "%25")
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

void appendEscaped(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

std::string escape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (shouldEscape(c, mode))
            appendEscaped(out, c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

bool validEncodedPath(std::string_view s) {
    for (unsigned char c : s) {
        switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case ';': case '=': case ':': case '@': case '[': case ']': case '%':
            continue;
        }
        if (shouldEscape(c, Mode::Path)) return false;
    }
    return true;
}

bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char c : port.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

bool validUserinfo(std::string_view s) {
    for (unsigned char c : s) {
        if (isAlnum(c)) continue;
        switch (c) {
        case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
            continue;
        }
        return false;
    }
    return true;
}

bool hasControlByte(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Splits a leading "scheme:" off. A ':' first is an error; anything that is not a scheme
// character before the first ':' means there is no scheme.
Result<bool> splitScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
    for (size_t i = 0; i < raw.size(); i++) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return Error{"missing protocol scheme"};
            scheme.assign(raw.substr(0, i));
            for (char& ch : scheme)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            rest = raw.substr(i + 1);
            return true;
        }
        break;
    }
    rest = raw;
    return false;
}

Result<std::string> parseHost(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        size_t close = host.rfind(']');
        if (close == std::string_view::npos) return Error{"missing ']' in host"};
        std::string_view colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort))
            return Error{"invalid port " + quoteText(colonPort) + " after host"};
        // An IPv6 zone ("%25" in the brackets) may escape more than the host itself may.
        size_t zone = host.substr(0, close).find("%25");
        if (zone != std::string_view::npos) {
            auto h1 = unescape(host.substr(0, zone), Mode::Host);
            if (!h1) return h1.error();
            auto h2 = unescape(host.substr(zone, close - zone), Mode::Zone);
            if (!h2) return h2.error();
            auto h3 = unescape(host.substr(close), Mode::Host);
            if (!h3) return h3.error();
            return *h1 + *h2 + *h3;
        }
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        std::string_view colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort))
            return Error{"invalid port " + quoteText(colonPort) + " after host"};
    }
    return unescape(host, Mode::Host);
}

Result<bool> parseAuthority(std::string_view authority, URL& url) {
    size_t at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return host.error();
    url.host = std::move(*host);
    if (at == std::string_view::npos) return true;
    std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return Error{"net/url: invalid userinfo"};
    size_t colon = userinfo.find(':');
    auto user = unescape(userinfo.substr(0, colon), Mode::UserPassword);
    if (!user) return user.error();
    url.user = std::move(*user);
    if (colon != std::string_view::npos) {
        auto password = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
        if (!password) return password.error();
        url.password = std::move(*password);
        url.hasPassword = true;
    }
    return true;
}

Result<URL> parseWithoutFragment(std::string_view raw) {
    if (hasControlByte(raw)) return Error{"net/url: invalid control character in URL"};
    URL url;
    if (raw == "*") {
        url.path = "*";
        return url;
    }
    std::string_view rest;
    auto hasScheme = splitScheme(raw, url.scheme, rest);
    if (!hasScheme) return hasScheme.error();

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
        auto ok = parseAuthority(authority, url);
        if (!ok) return ok.error();
    }

    auto path = unescape(rest, Mode::Path);
    if (!path) return path.error();
    url.path = std::move(*path);
    if (escape(url.path, Mode::Path) != rest) url.rawPath = std::string(rest);
    return url;
}

} // namespace

Result<URL> parseURL(std::string_view raw) {
    size_t hash = raw.find('#');
    std::string_view withoutFragment = raw.substr(0, hash);
    auto url = parseWithoutFragment(withoutFragment);
    if (!url) return Error{"parse " + quoteText(withoutFragment) + ": " + url.error().text};
    if (hash != std::string_view::npos) {
        auto fragment = unescape(raw.substr(hash + 1), Mode::Fragment);
        if (!fragment) return Error{"parse " + quoteText(raw) + ": " + fragment.error().text};
    }
    return url;
}

std::string urlHostname(const URL& url) {
    std::string_view host = url.host;
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && validOptionalPort(host.substr(colon)))
        host = host.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

std::string urlPort(const URL& url) {
    size_t colon = url.host.rfind(':');
    if (colon == std::string::npos || !validOptionalPort(std::string_view(url.host).substr(colon)))
        return "";
    return url.host.substr(colon + 1);
}

bool splitHostPort(const std::string& s, std::string& host, std::string& port) {
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
        return true;
    }
    size_t colon = s.find(':');
    if (colon == std::string::npos || s.find(':', colon + 1) != std::string::npos) return false;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    return true;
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
        for (unsigned char c : url.rawQuery) {
            if (c <= ' ' || c >= 0x7F)
                appendEscaped(target, c);
            else
                target.push_back(static_cast<char>(c));
        }
    }
    return target;
}

std::string redactPassword(std::string_view raw) {
    std::string_view head = raw.substr(0, raw.find('#'));
    std::string scheme;
    std::string_view rest;
    if (!splitScheme(head, scheme, rest)) rest = head;
    rest = rest.substr(0, rest.find('?'));
    if (rest.substr(0, 2) != "//") return std::string(raw);
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(raw);
    size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(raw);
    size_t start = static_cast<size_t>(authority.data() - raw.data()) + colon + 1;
    size_t end = static_cast<size_t>(authority.data() - raw.data()) + at;
    std::string out(raw.substr(0, start));
    out += "xxxxx";
    out += raw.substr(end);
    return out;
}

std::string displayURL(std::string_view raw) {
    std::string redacted = redactPassword(raw);
    if (!hasControlByte(redacted)) return redacted;
    std::string out;
    for (unsigned char c : redacted) {
        if (c < 0x20 || c == 0x7F)
            appendEscaped(out, c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace dlrate
