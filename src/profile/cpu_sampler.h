#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "profile/pprof.h"

namespace dlrate {

// Samples the CPU time of every thread at 100 Hz (SIGPROF). The signal handler only copies the
// interrupted stack into a preallocated ring, without locks or allocation; a thread of the
// sampler's own folds identical stacks together. Prints nothing; only a failure to start its
// thread is a fatal stop, as for every thread of the tool.
class CpuSampler {
public:
    static constexpr int64_t periodNanos = 10000000; // 100 samples per second

    CpuSampler() = default;
    ~CpuSampler();
    CpuSampler(const CpuSampler&) = delete;
    CpuSampler& operator=(const CpuSampler&) = delete;

    // Installs the handler and starts the timer; false when sampling cannot start. Only one
    // sampler may run at a time.
    bool start();
    // Stops sampling and returns the profile of the whole recording.
    ProfileData stop();

private:
    void fold();

    bool running_ = false;
    std::chrono::system_clock::time_point startWall_;
    std::chrono::steady_clock::time_point startMono_;
    std::map<std::vector<uint64_t>, int64_t> stacks_;
    struct Drainer;
    Drainer* drainer_ = nullptr;
};

} // namespace dlrate
