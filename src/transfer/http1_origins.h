#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace dlrate {

// The https origins whose servers answered a TLS connection with HTTP/1.1. Their transfers
// cannot share a connection, so they need not share an event loop either: spread over the
// loops, their TLS handshakes use every core. Safe from any thread.
class Http1Origins {
public:
    void add(size_t originHash) {
        std::lock_guard<std::mutex> hold(lock_);
        origins_.insert(originHash);
    }
    bool contains(size_t originHash) const {
        std::lock_guard<std::mutex> hold(lock_);
        return origins_.contains(originHash);
    }

private:
    mutable std::mutex lock_;
    std::unordered_set<size_t> origins_; // guarded by lock_
};

} // namespace dlrate
