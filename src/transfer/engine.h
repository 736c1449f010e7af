#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "transfer/event_loop.h"

namespace dlrate {

// The event loops of a run, one per core at most. Transfers to one https origin always go to
// the same loop, so that they can share one HTTP/2 connection; all others are spread in turn.
class Engine {
public:
    explicit Engine(size_t loops);

    // How many loops a run of `transfers` transfers gets on this machine.
    static size_t loopsFor(size_t transfers);

    EventLoop& loopFor(std::string_view url);

private:
    std::vector<std::unique_ptr<EventLoop>> loops_;
    size_t next_ = 0;
};

} // namespace dlrate
