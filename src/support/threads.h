#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "support/fatal.h"

namespace dlrate {

// Starts `body` on a thread of its own. A thread that cannot start (no room for one more stack
// under ulimit -v, or no more threads allowed) is the fatal stop: "cannot start WHAT: reason".
template <typename Body> std::thread startThread(std::string_view what, Body&& body) {
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& failed) {
        fatalStop("cannot start " + std::string(what) + ": " + failed.code().message());
    }
}

} // namespace dlrate
