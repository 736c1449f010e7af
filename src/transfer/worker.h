#pragma once

#include <cstdint>
#include <string>

#include "transfer/completion_counter.h"
#include "transfer/download.h"
#include "transfer/event_loop.h"

namespace dlrate {

// Starts the worker task of one URL on `loop`: its transfer, then an "error for " line if the
// transfer failed, then `wg` lowered by one whatever happened. Safe from any thread.
void startWorker(EventLoop& loop, const std::string& fileURL, int64_t idx, CompletionCounter& wg,
                 const DownloadSettings& settings);

} // namespace dlrate
