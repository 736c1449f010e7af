#pragma once

#include <cstddef>

#include "cli/options.h"
#include "http/request_options.h"
#include "run/run_policy.h"
#include "support/console.h"
#include "transfer/transfer.h"

namespace dlrate {

// What the command line means for each layer of a run, worked out once.
RunPolicy::Rules policyRulesFor(const Options& options);
RequestOptions requestOptionsFor(const Options& options);
// `live`: the status line's figures, which the transfers feed only with -live.
TransferSettings transferSettingsFor(const Options& options, Console& console,
                                     EventLog* events = nullptr, LiveTally* live = nullptr);

} // namespace dlrate
