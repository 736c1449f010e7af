#pragma once

#include <string>
#include <string_view>

#include "profile/pprof.h"
#include "support/result.h"

namespace dlrate {

class Symbolizer;

constexpr int64_t heapSamplePeriod = 524288; // one sampled allocation per 512 KiB on average

// Whether this build samples allocations (jemalloc's profiler; sanitizer builds go without).
bool heapProfilingAvailable();

// Starts sampling allocations from here on.
void startHeapSampling();

// Brings the allocator's statistics up to date and takes its heap dump.
Result<std::string> takeHeapDump();

// Turns a jemalloc heap dump into a heap profile: per allocation site the allocated and in-use
// objects and bytes, scaled from the sampled figures to estimates of the true ones, and the
// average object size as the numeric label "bytes". The allocator's own frames are dropped from
// the top of each stack.
Result<ProfileData> heapProfileFromDump(std::string_view dump, const Symbolizer& symbols);

// Estimate of the true (objects, bytes) from sampled ones: both times 1 / (1 - e^(-a / period))
// with a the average object size, truncated.
std::pair<int64_t, int64_t> scaleHeapSample(int64_t objects, int64_t bytes);

} // namespace dlrate
