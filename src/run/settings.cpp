/*
 * Turns the parsed options into the settings each layer of a run takes. The results are linked by
 * address: transfer settings point at the redirect rules, which point at both sets of request
 * options, so run() keeps them all as locals until the transfers have ended.
 */
#include "run/settings.h"

namespace dlrate {

RunPolicy::Rules policyRulesFor(const Options& options) {
    // A run that goes on past failures, or judges statuses, is one whose failures matter.
    return {options.keepGoing, options.fail, options.why || options.keepGoing || options.fail};
}

RequestOptions requestOptionsFor(const Options& options) {
    RequestOptions request;
    request.gzip = options.gzip;
    request.headers = options.headers;
    request.resolve = options.resolve;
    request.ipFamily = options.ipFamily;
    request.connectTimeout = options.connectTimeout;
    request.caFiles = options.caFiles;
    request.http3 = options.http3;
    request.finish();
    return request;
}

RequestOptions otherOriginRequestsFor(const Options& options) {
    RequestOptions request = requestOptionsFor(options);
    request.headers.clear();
    request.hostLine.clear();
    // Runs a second time because the first call, in requestOptionsFor, still saw the headers
    // cleared here.
    request.finish();
    return request;
}

RedirectRules redirectRulesFor(const Options& options, const ProxySelector& proxies,
                               const RequestOptions& firstOrigin,
                               const RequestOptions& otherOrigins) {
    // Only addresses are stored, so a temporary passed for any of these references would leave a
    // dangling pointer.
    return {options.maxRedirects, &proxies, &firstOrigin, &otherOrigins};
}

TransferSettings transferSettingsFor(const Options& options, Console& console,
                                     TransferObserver* observer, const RedirectRules* redirects,
                                     LiveTally* live) {
    TransferSettings settings;
    settings.beQuiet = options.beQuiet;
    settings.console = &console;
    settings.failOnStatus = options.fail;
    settings.headTimeout = options.headTimeout;
    settings.stallTimeout = options.stallTimeout;
    settings.maxTime = options.maxTime;
    settings.observer = observer;
    // run() passes the rules and the tally whatever the options say; these two lines turn them
    // into null without -location or -live.
    settings.redirects = options.location ? redirects : nullptr;
    settings.live = options.live ? live : nullptr;
    return settings;
}

} // namespace dlrate
