#pragma once

#include <atomic>
#include <cstdint>

namespace dlrate {

// The run's figures for its status line (-live), fed by the transfers on their loops and read by
// the status line's ticker: plain atomics, no lock, each figure consistent on its own.
struct LiveTally {
    std::atomic<int64_t> started{0}; // transfers announced and handed on, ended ones included
    std::atomic<int64_t> bytes{0};   // body bytes counted by every transfer (decoded from gzip)
    // Running transfers whose body has a declared length, and what is still to come of them; a
    // transfer leaves both before the run hears that it ended.
    std::atomic<int64_t> declaredRunning{0};
    std::atomic<int64_t> declaredLeft{0};
};

} // namespace dlrate
