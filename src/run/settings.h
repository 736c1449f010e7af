#pragma once

#include <cstddef>

#include "cli/options.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/request_options.h"
#include "run/run_policy.h"
#include "support/console.h"
#include "transfer/transfer.h"

namespace dlrate {

// What the command line means for each layer of a run, worked out once.
RunPolicy::Rules policyRulesFor(const Options& options);
RequestOptions requestOptionsFor(const Options& options);
// The request options of origins other than the first URL's, which a redirect may lead to: the
// same, without the -header values.
RequestOptions otherOriginRequestsFor(const Options& options);
// How to follow redirects; only a run with -location does.
RedirectRules redirectRulesFor(const Options& options, const ProxySelector& proxies,
                               const RequestOptions& firstOrigin,
                               const RequestOptions& otherOrigins);
// `observer`: what the transfers tell what they do. `redirects`: null when redirects are not
// followed. `live`: the status line's figures, which the transfers feed only with -live.
TransferSettings transferSettingsFor(const Options& options, Console& console,
                                     TransferObserver* observer = &TransferObserver::none(),
                                     const RedirectRules* redirects = nullptr,
                                     LiveTally* live = nullptr);

} // namespace dlrate
