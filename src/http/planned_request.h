#pragma once

#include <optional>
#include <string>

#include "http/proxy.h"
#include "http/request_options.h"
#include "http/url.h"
#include "support/result.h"

namespace dlrate {

// What one GET sends and where, decided once from the parsed URL: everything the transport
// needs, rather than libcurl's own reading of the URL text.
struct PlannedRequest {
    bool https = false;
    // "scheme://host:port" with the host in lower-case ASCII form and the port filled in: the
    // transfers that can share a connection have the same key, however their URLs were spelled.
    std::string originKey;
    std::string connectURL; // "scheme://host:port/": only tells libcurl where to connect
    std::string target;     // the request target, sent as written here
    std::string hostHeader; // the Host value: the URL's host, its port only when written
    std::optional<Proxy> proxy;
    // "host:port" of the name looked up to connect (the proxy's when there is one); empty when
    // the connection goes to an address. Transfers with one key can share one lookup.
    std::string lookupKey;
    const RequestOptions* options = &plainRequestOptions(); // outlives the request
};

// Checks a parsed URL the way the transport does before it touches the network and chooses its
// proxy. Its errors are failures before the response head: "unsupported protocol scheme
// \"ftp\"", "http: no Host in request URL", "http: invalid Host header", a host-name conversion
// failure, or a proxy refused in a CGI environment.
Result<PlannedRequest> planRequest(const URL& url, const ProxySelector& proxies,
                                   const RequestOptions& options = plainRequestOptions());

} // namespace dlrate
