#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/result.h"
#include "transfer/event_loop.h"

namespace dlrate {

// How a transfer ended when it did not end the whole run: the body's duration and size, or the
// error that cut it short (with the bytes read until then).
struct DownloadResult {
    std::chrono::nanoseconds elapsed{0};
    int64_t totalRead = 0;
    std::optional<Error> error;
};

using DownloadDone = void (*)(void* context, const DownloadResult& result);

struct DownloadSettings {
    bool beQuiet = false;
    long receiveBuffer = 16384; // libcurl's read buffer per transfer, in bytes
};

// A read buffer that keeps all transfers' buffers together near 16 MiB: large reads (fewer
// system calls) for a few transfers, small buffers when there are thousands.
long receiveBufferFor(size_t transfers);

// Starts the measured GET of `url` on `loop`; must run on the loop's thread. `done` runs there
// once, when the body has been read to its end or has failed, after the final line. A URL that
// does not parse ends at once with its parse error, without touching the network. A failure
// before the response head ends the whole run (fatal stop) and never calls `done`.
void DownloadFile(EventLoop& loop, const std::string& url, int64_t idx,
                  const DownloadSettings& settings, DownloadDone done, void* context);

} // namespace dlrate
