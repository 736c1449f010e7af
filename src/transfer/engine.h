#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "http/planned_request.h"
#include "transfer/event_loop.h"
#include "transfer/lookup_gate.h"
#include "transfer/name_cache.h"
#include "transfer/outcome.h"

namespace dlrate {

// The event loops of a run, one per core at most. Transfers to one https origin always go to
// the same loop, so that they can share one HTTP/2 connection; all others are spread in turn.
// All loops share one name cache, and concurrent lookups of one name are merged into one.
class Engine {
public:
    // `listener` hears how every transfer ended, on the thread of the loop that ran it.
    // `limitCheck`: how often the loops check the transfers' time limits; zero when none.
    Engine(size_t loops, TransferListener& listener,
           std::chrono::nanoseconds limitCheck = std::chrono::nanoseconds(0));

    // How often to check time limits for `settings`: a twentieth of the shortest limit, from
    // 1 ms to 100 ms; zero when there are no limits.
    static std::chrono::nanoseconds limitCheckFor(const TransferSettings& settings);

    // How many loops a run of `transfers` transfers gets on this machine.
    static size_t loopsFor(size_t transfers);

    EventLoop& loopFor(const PlannedRequest& plan);

    // Ends every transfer of every loop as interrupted (`why`), and every transfer handed to a
    // loop from now on. Safe from any thread; the loops report them as they do any ending.
    void interrupt(const std::string& why);

private:
    // Declared before the loops, which use them until they end.
    NameCache names_;
    LookupGate lookups_;
    std::vector<std::unique_ptr<EventLoop>> loops_;
    size_t next_ = 0;
};

} // namespace dlrate
