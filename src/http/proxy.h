#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.h"

namespace dlrate {

// The proxy variables as the environment holds them; an upper-case variable wins when it is set
// and not empty.
struct ProxyEnvironment {
    std::string httpProxy;  // HTTP_PROXY, else http_proxy
    std::string httpsProxy; // HTTPS_PROXY, else https_proxy
    std::string noProxy;    // NO_PROXY, else no_proxy
    bool cgi = false;       // REQUEST_METHOD set and not empty
};

ProxyEnvironment readProxyEnvironment();

// A proxy to send one transfer through.
struct Proxy {
    std::string scheme; // "http", "https" or "socks5"
    std::string host;   // ASCII host name or address, without brackets
    std::string port;   // always set: the scheme's default when the value names none
    std::string user, password;
    bool hasCredentials = false;

    // "scheme://host:port" for libcurl, credentials left out. SOCKS5 proxies resolve target
    // names themselves ("socks5h"): targets are never looked up locally.
    std::string curlURL() const;
};

// Chooses the proxy of each target from the proxy variables, read once.
class ProxySelector {
public:
    explicit ProxySelector(const ProxyEnvironment& env);

    // The proxy for a target on `host` (ASCII form) and `port`, nothing to go direct, or an
    // error when the only proxy is HTTP_PROXY's and the process runs as a CGI program.
    Result<std::optional<Proxy>> proxyFor(bool https, const std::string& host,
                                          const std::string& port) const;

private:
    struct IPNet {
        std::array<uint8_t, 16> addr; // IPv4 as IPv4-mapped IPv6
        int prefix;                   // over the 128 bits
    };
    struct IPEntry {
        std::array<uint8_t, 16> addr;
        std::string port; // empty: any
    };
    struct DomainEntry {
        std::string suffix; // starts with "."
        std::string port;
        bool matchesItself;
    };

    bool goesDirect(const std::string& host, const std::string& port) const;

    std::optional<Proxy> http_, https_;
    bool httpsFromHTTPProxy_ = false;
    bool cgi_ = false;
    bool noProxyAll_ = false;
    std::vector<IPNet> nets_;
    std::vector<IPEntry> ips_;
    std::vector<DomainEntry> domains_;
};

// The process's selector, built from the environment at the first call.
const ProxySelector& processProxySelector();

} // namespace dlrate
