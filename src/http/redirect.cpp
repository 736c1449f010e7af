#include "http/redirect.h"

#include <curl/curl.h>
#include <memory>

#include "support/percent.h"

namespace dlrate {
namespace {

// What identifies a request of a transfer: its origin and its target. Two spellings of one URL
// (letter case of the host, a default port written or not) are one request.
std::string requestKey(const PlannedRequest& plan) { return plan.originKey + " " + plan.target; }

// The URL a request went to, absolute, as a base for a relative Location: the host as written
// (ASCII form) with its port when written, and the target as sent. User information is never
// sent, and so never carried over.
std::string baseOf(const URL& url, const PlannedRequest& plan) {
    return url.scheme + "://" + plan.hostHeader + requestTarget(url);
}

// `location` resolved against `base` by libcurl's URL rules (those a browser follows); empty
// when it does not resolve. Spaces and bytes outside ASCII are percent-encoded first, as a
// browser does: libcurl would encode them itself, but a space in the query as "+", which a
// server may read as a plus.
std::string resolve(const std::string& base, std::string_view location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (u == nullptr) throw std::bad_alloc();
    constexpr unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    // Without a usable base only an absolute Location resolves.
    (void)curl_url_set(u.get(), CURLUPART_URL, base.c_str(), flags);
    std::string encoded =
        percentEncode(location, [](unsigned char c) { return c == ' ' || c >= 0x80; });
    if (curl_url_set(u.get(), CURLUPART_URL, encoded.c_str(), flags) != CURLUE_OK) return "";
    char* text = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &text, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        text == nullptr)
        return "";
    std::string resolved = text;
    curl_free(text);
    return resolved;
}

} // namespace

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectChain::RedirectChain(const RedirectRules& rules, const URL& first,
                             const PlannedRequest& firstPlan)
    : rules_(rules), firstOrigin_(firstPlan.originKey), base_(baseOf(first, firstPlan)) {
    visited_.insert(requestKey(firstPlan));
}

Result<RedirectHop> RedirectChain::follow(int status, const std::string* location) {
    if (hops_ >= rules_.maxHops)
        return Error{"too many redirects: more than " + std::to_string(rules_.maxHops)};
    if (location == nullptr || location->empty())
        return Error{"redirect without a Location: HTTP status " + std::to_string(status)};
    std::string resolved = resolve(base_, *location);
    auto url = parseURL(resolved);
    if (resolved.empty() || !url)
        return Error{"redirect to an invalid URL: " + displayUnparsed(*location)};
    // Only the first URL's origin gets the -header values; planned for its own origin first to
    // learn which one it is.
    auto plan = planRequest(*url, *rules_.proxies, *rules_.otherOrigins);
    if (!plan) return Error{"redirect to " + url->display + ": " + plan.error().text};
    if (plan->originKey == firstOrigin_) {
        plan = planRequest(*url, *rules_.proxies, *rules_.firstOrigin);
        if (!plan) return Error{"redirect to " + url->display + ": " + plan.error().text};
    }
    if (!visited_.insert(requestKey(*plan)).second) return Error{"redirect loop: " + url->display};
    hops_++;
    base_ = baseOf(*url, *plan);
    return RedirectHop{std::move(*url), std::move(*plan)};
}

} // namespace dlrate
