#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dlrate {

// Told that a name lookup it waited for has ended.
class LookupWaiter {
public:
    // `error` is the lookup's failure, empty when the name was found (and is now in the shared
    // name cache). Called on the thread that ended the lookup, once per waiter and key.
    virtual void lookupEnded(const std::string& key, const std::string& error) noexcept = 0;

protected:
    ~LookupWaiter() = default;
};

// Merges concurrent lookups of one name: the first transfer to a "host:port" looks it up, and
// the transfers to the same name that start meanwhile wait for its answer rather than each
// starting a lookup of its own (thousands of URLs on one host would otherwise mean thousands
// of resolver threads and queries). Safe from any thread.
class LookupGate {
public:
    // The addresses a lookup found, as the transfer that led it read them.
    using Addresses = std::shared_ptr<const std::vector<std::string>>;

    enum class Turn {
        Lead, // look the name up; call lookupEnded when its answer (or failure) is known
        Go,   // the name was found before: it is in the name cache
        Wait, // another transfer is looking it up: `waiter` hears when it ends
    };

    Turn enter(const std::string& key, LookupWaiter& waiter);

    // The lookup led for `key` ended, `error` empty when the name was found (with `addresses`,
    // when the leader read them). A failure is handed to the waiters and forgotten: the next
    // transfer to the name looks it up again.
    void lookupEnded(const std::string& key, const std::string& error, Addresses addresses = {});

    // The addresses of the lookup of `key` that found it; null when unknown.
    Addresses addressesOf(const std::string& key);

private:
    struct Lookup {
        bool found = false;
        Addresses addresses;
        std::vector<LookupWaiter*> waiters; // each once, while the lookup runs
    };

    std::mutex lock_;
    std::unordered_map<std::string, Lookup> lookups_; // guarded by lock_
};

} // namespace dlrate
