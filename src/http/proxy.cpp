/*
 * Decides whether a request goes through a proxy and through which one. The environment is read
 * into plain strings, which the ProxySelector constructor turns into one proxy per URL scheme and
 * lists of exceptions: networks, addresses and domain suffixes. proxyFor() then picks the proxy by
 * scheme and drops it when goesDirect() finds an exception. The process-wide selector is built on
 * first use, so later changes to the environment have no effect on it.
 */
#include "http/proxy.h"

#include <cstdlib>
#include <cstring>

#include "http/host_name.h"
#include "http/url.h"
#include "support/ascii.h"

namespace dlrate {
namespace {

// A variable set to the empty string counts as unset, so the lower-case name still gets its turn.
std::string firstSet(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

// "host:port" or "[v6]:port" → host (without brackets), port; false when there is no port to
// split off (then neither is touched).
bool splitHostPort(const std::string& s, std::string& host, std::string& port) {
    // "[::1]:8080" gives "::1" and "8080"; "[::1]" alone has no port and returns false.
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return false;
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
        return true;
    }
    size_t colon = s.find(':');
    // Without brackets exactly one colon may appear: a bare IPv6 address such as "fe80::1" has
    // more and must stay whole.
    if (colon == std::string::npos || s.find(':', colon + 1) != std::string::npos) return false;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    return true;
}

// Addresses are held as 16 bytes, IPv4 ones in the mapped form ::ffff:a.b.c.d, so their own four
// bytes start at index 12.
bool isIPv4(const std::array<uint8_t, 16>& ip) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(ip.data(), mapped, 12) == 0;
}

bool isLoopback(const std::array<uint8_t, 16>& ip) {
    if (isIPv4(ip)) return ip[12] == 127;
    static const uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.data(), one, 16) == 0;
}

// Compares bit by bit from the most significant end; 0 bits match any address, and bits must not
// exceed 128.
bool samePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
    for (int i = 0; i < bits; i++) {
        int byte = i / 8, bit = 7 - i % 8;
        if (((a[byte] >> bit) & 1) != ((b[byte] >> bit) & 1)) return false;
    }
    return true;
}

// A proxy variable's value; a value without a recognised scheme is read as "http://" + value,
// and a value that does not parse either way is ignored.
std::optional<Proxy> parseProxy(const std::string& value) {
    if (value.empty()) return std::nullopt;
    auto url = parseURL(value);
    // An unknown scheme is retried as well as a failed parse, because the name in "localhost:3128"
    // could be taken for a scheme. If the retry fails too, the first result stays and the scheme
    // check below rejects it.
    if (!url || (url->scheme != "http" && url->scheme != "https" && url->scheme != "socks5")) {
        auto withScheme = parseURL("http://" + value);
        if (withScheme) url = std::move(withScheme);
    }
    if (!url) return std::nullopt;
    if (url->scheme != "http" && url->scheme != "https" && url->scheme != "socks5")
        return std::nullopt;
    auto host = asciiHostname(url->hostname);
    if (!host || host->empty()) return std::nullopt;
    Proxy proxy;
    proxy.scheme = url->scheme;
    proxy.host = url->zone.empty() ? *host : *host + "%" + url->zone;
    proxy.port = url->port.empty() ? std::string(defaultPort(url->scheme)) : url->port;
    proxy.hasCredentials = url->hasPassword;
    proxy.user = url->user;
    proxy.password = url->password;
    return proxy;
}

} // namespace

ProxyEnvironment readProxyEnvironment() {
    ProxyEnvironment env;
    env.httpProxy = firstSet("HTTP_PROXY", "http_proxy");
    env.httpsProxy = firstSet("HTTPS_PROXY", "https_proxy");
    env.noProxy = firstSet("NO_PROXY", "no_proxy");
    const char* method = std::getenv("REQUEST_METHOD");
    env.cgi = method != nullptr && *method != '\0';
    return env;
}

std::string Proxy::curlURL() const {
    // A colon in the host can only mean an IPv6 address here, which a URL needs in brackets.
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // With "socks5h" libcurl hands the host name to the proxy to resolve instead of looking it up
    // locally.
    return (scheme == "socks5" ? "socks5h" : scheme) + "://" + h + ":" + port;
}

ProxySelector::ProxySelector(const ProxyEnvironment& env) : cgi_(env.cgi) {
    http_ = parseProxy(env.httpProxy);
    https_ = parseProxy(env.httpsProxy);
    // Only an unset HTTPS proxy falls back to the HTTP one; a value that was set but ignored does
    // not. The flag makes the CGI refusal in proxyFor() cover the borrowed proxy too.
    if (!https_ && env.httpsProxy.empty()) {
        https_ = http_;
        httpsFromHTTPProxy_ = true;
    }

    size_t start = 0;
    while (start <= env.noProxy.size()) {
        size_t comma = env.noProxy.find(',', start);
        if (comma == std::string::npos) comma = env.noProxy.size();
        std::string entry =
            lowerASCII(trimBlanks(std::string_view(env.noProxy).substr(start, comma - start)));
        start = comma + 1;
        if (entry.empty()) continue;
        if (entry == "*") {
            // goesDirect() tests this flag before the lists, so the remaining entries need no
            // parsing.
            noProxyAll_ = true;
            return;
        }
        if (size_t slash = entry.find('/'); slash != std::string::npos) {
            auto ip = parseIPAddress(entry.substr(0, slash));
            std::string bits = entry.substr(slash + 1);
            if (ip && !bits.empty() && bits.size() <= 3 &&
                bits.find_first_not_of("0123456789") == std::string::npos) {
                int prefix = std::atoi(bits.c_str());
                // A colon in the entry means it was written as IPv6, so its prefix counts over all
                // 128 bits even for a mapped address.
                int max = isIPv4(*ip) && entry.find(':') == std::string::npos ? 32 : 128;
                if (prefix <= max) {
                    nets_.push_back({*ip, max == 32 ? prefix + 96 : prefix});
                    continue;
                }
            }
        }
        std::string host, port;
        if (splitHostPort(entry, host, port)) {
            // An entry of only a port, such as ":8080", names no host and is skipped; this also
            // keeps host[0] below valid.
            if (host.empty()) continue;
        } else {
            host = entry;
        }
        if (auto ip = parseIPAddress(host)) {
            ips_.push_back({*ip, port});
            continue;
        }
        // Suffixes are stored with a leading dot. "example.com" becomes ".example.com" and matches
        // the domain itself and its subdomains; "*.example.com" and ".example.com" match
        // subdomains only.
        if (host.rfind("*.", 0) == 0) host = host.substr(1);
        bool itself = host[0] != '.';
        if (itself) host.insert(0, 1, '.');
        // A name that can't be converted stays as written rather than dropping the entry.
        if (auto ascii = asciiHostname(host)) host = *ascii;
        domains_.push_back({host, port, itself});
    }
}

bool ProxySelector::goesDirect(const std::string& rawHost, const std::string& port) const {
    // Local targets bypass the proxy whatever NO_PROXY says.
    if (rawHost == "localhost") return true;
    auto ip = parseIPAddress(rawHost);
    if (ip && isLoopback(*ip)) return true;
    if (noProxyAll_) return true;
    std::string host = lowerASCII(trimBlanks(rawHost));
    if (ip) {
        for (const IPNet& net : nets_)
            if (samePrefix(net.addr, *ip, net.prefix)) return true;
        for (const IPEntry& entry : ips_)
            if (entry.addr == *ip && (entry.port.empty() || entry.port == port)) return true;
    }
    for (const DomainEntry& d : domains_) {
        bool suffix = host.size() >= d.suffix.size() &&
                      host.compare(host.size() - d.suffix.size(), d.suffix.size(), d.suffix) == 0;
        if ((suffix || (d.matchesItself && host == d.suffix.substr(1))) &&
            (d.port.empty() || d.port == port))
            return true;
    }
    return false;
}

// An empty optional means a direct connection, which is not an error.
Result<std::optional<Proxy>> ProxySelector::proxyFor(bool https, const std::string& host,
                                                     const std::string& port) const {
    const std::optional<Proxy>& proxy = https ? https_ : http_;
    if (!proxy) return std::optional<Proxy>();
    bool fromHTTPProxy = !https || httpsFromHTTPProxy_;
    // Under CGI a client's "Proxy" request header arrives as HTTP_PROXY, so that value could come
    // from outside. The test precedes the exceptions, so even a host that would go direct gets the
    // error.
    if (fromHTTPProxy && cgi_) return Error{"refusing to use HTTP_PROXY value in CGI environment"};
    if (goesDirect(host, port)) return std::optional<Proxy>();
    return proxy;
}

const ProxySelector& processProxySelector() {
    static const ProxySelector selector(readProxyEnvironment());
    return selector;
}

} // namespace dlrate
