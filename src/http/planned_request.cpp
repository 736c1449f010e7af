#include "http/planned_request.h"

#include "http/host_name.h"
#include "support/ascii.h"
#include "support/percent.h"
#include "support/quote.h"

namespace dlrate {
namespace {

// The longest text libcurl takes for one string option (CURL_MAX_INPUT_LENGTH); a longer one is
// refused, and a refused request target would send the path "/" in its place.
constexpr size_t curlMaxInput = 8000000;

bool validHostHeader(std::string_view h) {
    constexpr std::string_view allowed = "!$%&()*+,-.:;=['_]~";
    for (unsigned char c : h)
        if (!isAlnum(c) && (c == 0 || allowed.find(static_cast<char>(c)) == std::string_view::npos))
            return false;
    return true;
}

bool unreserved(unsigned char c) {
    return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Where libcurl connects: the ASCII host, an IPv6 literal in brackets with its zone (if any)
// percent-encoded after "%25".
std::string connectHost(const URL& url, const std::string& asciiHost) {
    if (!url.bracketed) return asciiHost;
    std::string host = "[" + asciiHost;
    if (!url.zone.empty())
        host += "%25" + percentEncode(url.zone, [](unsigned char c) { return !unreserved(c); });
    return host + "]";
}

std::string lookupKeyFor(const std::string& host, const std::string& port) {
    return parseIPAddress(host) ? std::string() : lowerASCII(host) + ":" + port;
}

} // namespace

Result<PlannedRequest> planRequest(const URL& url, const ProxySelector& proxies,
                                   const RequestOptions& options) {
    if (url.scheme != "http" && url.scheme != "https")
        return Error{"unsupported protocol scheme " + quoteText(url.scheme)};
    // A host of only a port (":80") names no host either.
    if (url.hostname.empty()) return Error{"http: no Host in request URL"};
    auto asciiHost = asciiHostname(url.hostname);
    if (!asciiHost) return asciiHost.error();

    PlannedRequest plan;
    plan.options = &options;
    plan.https = url.scheme == "https";
    // The host as written (ASCII form), its port only when written; a zone means something
    // only on this machine and is never sent.
    plan.hostHeader = url.bracketed ? "[" + *asciiHost + "]" : *asciiHost;
    if (!url.port.empty()) plan.hostHeader += ":" + url.port;
    if (!validHostHeader(plan.hostHeader)) return Error{"http: invalid Host header"};
    plan.target = requestTarget(url);

    std::string port = url.port.empty() ? std::string(defaultPort(url.scheme)) : url.port;
    std::string host = connectHost(url, *asciiHost);
    plan.connectURL = url.scheme + "://" + host + ":" + port + "/";
    plan.originKey = url.scheme + "://" + lowerASCII(host) + ":" + port;

    std::string proxyHost = url.zone.empty() ? *asciiHost : *asciiHost + "%" + url.zone;
    auto proxy = proxies.proxyFor(plan.https, proxyHost, port);
    if (!proxy) return proxy.error();
    if (*proxy) {
        // Through an HTTP(S) proxy an http target's request line carries the absolute URL;
        // https targets and SOCKS5 proxies use a tunnel and keep the path.
        if (!plan.https && (*proxy)->scheme != "socks5")
            plan.target = url.scheme + "://" + plan.hostHeader + plan.target;
        plan.proxy = std::move(*proxy);
    }
    if (plan.target.size() > curlMaxInput)
        return Error{"the request target is " + std::to_string(plan.target.size()) +
                     " bytes, over libcurl's limit of " + std::to_string(curlMaxInput)};
    plan.lookupKey = plan.proxy      ? lookupKeyFor(plan.proxy->host, plan.proxy->port)
                     : url.bracketed ? std::string()
                                     : lookupKeyFor(*asciiHost, port);
    return plan;
}

} // namespace dlrate
