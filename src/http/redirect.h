#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "http/planned_request.h"
#include "http/proxy.h"
#include "http/request_options.h"
#include "http/url.h"
#include "support/result.h"

namespace dlrate {

// Whether a final status sends the client to another URL: 301, 302, 303, 307 and 308. A 304
// says the client's copy is current, and names nowhere to go.
bool isRedirectStatus(int status);

// How a run follows redirects (-location), shared by all its transfers (read only).
struct RedirectRules {
    int64_t maxHops = 10;
    const ProxySelector* proxies = nullptr;
    // The run's request options, -header values included: for requests to the first URL's
    // origin only.
    const RequestOptions* firstOrigin = nullptr;
    // The same without the -header values, for every other origin: a token meant for one host
    // must not reach another that a redirect names.
    const RequestOptions* otherOrigins = nullptr;
};

// The request a redirect leads to.
struct RedirectHop {
    URL url;
    PlannedRequest plan;
};

// The hops of one transfer: where its requests went, and how many redirects it followed. Each
// hop is planned like any request (proxy by the hop's scheme, Host header, request target).
class RedirectChain {
public:
    // `first` and `firstPlan`: the transfer's own URL and request. `rules` outlives the chain.
    RedirectChain(const RedirectRules& rules, const URL& first, const PlannedRequest& firstPlan);

    // The next request for a redirect with `status` whose Location is `location` (null when the
    // answer has none), resolved against the current request's URL. Errors: "too many
    // redirects: more than N", "redirect loop: URL" (a URL this transfer requested already),
    // "redirect without a Location: HTTP status N", "redirect to an invalid URL: TEXT", or a hop
    // that cannot be planned ("redirect to URL: reason"). URLs show no password.
    Result<RedirectHop> follow(int status, const std::string* location);

    int64_t hops() const { return hops_; }

private:
    const RedirectRules& rules_;
    std::string firstOrigin_;
    std::string base_; // the current request's URL, absolute, for a relative Location
    std::unordered_set<std::string> visited_;
    int64_t hops_ = 0;
};

} // namespace dlrate
