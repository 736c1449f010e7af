#pragma once

#include <optional>
#include <string>

#include "http/proxy.h"
#include "http/url.h"
#include "support/result.h"

namespace dlrate {

// What one GET sends and where: everything the transport needs, decided by us rather than by
// libcurl's own URL handling.
struct RequestForm {
    bool https = false;
    std::string connectURL; // "scheme://host:port/": only tells libcurl where to connect
    std::string target;     // the request target, sent as written here
    std::string hostHeader; // the Host value: the URL's host, its port only when written
    std::optional<Proxy> proxy;
};

// Checks a parsed URL the way the transport does before it touches the network. Its errors are
// round-trip failures: "unsupported protocol scheme \"ftp\"", "http: no Host in request URL",
// "http: invalid Host header", or a host-name conversion failure.
Result<RequestForm> buildRequestForm(const URL& url);

// Sends the request through `proxy`. Through an HTTP(S) proxy an http target's request line
// carries the absolute URL; https targets and SOCKS5 proxies use a tunnel and keep the path.
void routeThroughProxy(RequestForm& form, const std::string& scheme, const Proxy& proxy);

// The ASCII form of a host name (IDNA); ASCII names come back unchanged.
Result<std::string> asciiHostname(const std::string& host);

} // namespace dlrate
