#pragma once

#include <memory>
#include <vector>

#include "http/planned_request.h"
#include "transfer/event_loop.h"
#include "transfer/outcome.h"

namespace dlrate {

// The event loops of a run, one per core at most. Transfers to one https origin always go to
// the same loop, so that they can share one HTTP/2 connection; all others are spread in turn.
class Engine {
public:
    // `listener` hears how every transfer ended, on the thread of the loop that ran it.
    Engine(size_t loops, TransferListener& listener);

    // How many loops a run of `transfers` transfers gets on this machine.
    static size_t loopsFor(size_t transfers);

    EventLoop& loopFor(const PlannedRequest& plan);

private:
    std::vector<std::unique_ptr<EventLoop>> loops_;
    size_t next_ = 0;
};

} // namespace dlrate
