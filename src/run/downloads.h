#pragma once

#include <cstdint>
#include <string>

#include "http/proxy.h"
#include "http/request_options.h"
#include "transfer/engine.h"
#include "transfer/outcome.h"
#include "transfer/transfer.h"

namespace dlrate {

// Announces the URL argument at `idx` (0-based) and starts its transfer on `engine`. An argument
// that does not parse, or a request that cannot be made, ends at once through `listener`, like
// a transfer that ran.
void announceAndStart(const std::string& argument, int64_t idx, Engine& engine,
                      TransferListener& listener, const ProxySelector& proxies,
                      const RequestOptions& requests, const TransferSettings& settings);

} // namespace dlrate
