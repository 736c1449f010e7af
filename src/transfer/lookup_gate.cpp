/*
 * Each key has one entry: enter creates it for the first caller, who leads, and lookupEnded either
 * marks it found for good or erases it, so that after a failure the next enter leads again.
 */
#include "transfer/lookup_gate.h"

#include <algorithm>

namespace dlrate {

LookupGate::Turn LookupGate::enter(const std::string& key, LookupWaiter& waiter) {
    std::lock_guard<std::mutex> hold(lock_);
    auto [it, fresh] = lookups_.try_emplace(key);
    if (fresh) return Turn::Lead;
    Lookup& lookup = it->second;
    if (lookup.found) return Turn::Go;
    if (std::find(lookup.waiters.begin(), lookup.waiters.end(), &waiter) == lookup.waiters.end())
        lookup.waiters.push_back(&waiter);
    return Turn::Wait;
}

void LookupGate::lookupEnded(const std::string& key, const std::string& error,
                             Addresses addresses) {
    std::vector<LookupWaiter*> waiters;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = lookups_.find(key);
        // Does nothing when no lookup of the key is under way, so a second report cannot replace
        // the addresses found.
        if (it == lookups_.end() || it->second.found) return;
        // Taken out before the erase below destroys the entry along with its list.
        waiters.swap(it->second.waiters);
        if (error.empty()) {
            it->second.found = true;
            it->second.addresses = std::move(addresses);
        } else {
            lookups_.erase(it);
        }
    }
    // Outside the lock: a waiter may start transfers that enter the gate again.
    for (LookupWaiter* waiter : waiters) waiter->lookupEnded(key, error);
}

LookupGate::Addresses LookupGate::addressesOf(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = lookups_.find(key);
    // Null too while the lookup still runs.
    return it == lookups_.end() ? nullptr : it->second.addresses;
}

} // namespace dlrate
