/*
 * Creates the event loops of a run and picks one for each request, with helpers that work out the
 * number of loops and how often they check time limits.
 */
#include "transfer/engine.h"

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

namespace dlrate {

Engine::Engine(size_t loops, TransferListener& listener, std::chrono::nanoseconds limitCheck) {
    // loopFor takes a remainder by the number of loops, so there must be at least one.
    if (loops == 0) loops = 1;
    // At most 100 idle connections kept in all, shared out among the loops.
    long idle = std::max(1L, 100L / static_cast<long>(loops));
    for (size_t i = 0; i < loops; i++)
        loops_.push_back(std::make_unique<EventLoop>(
            idle, listener, EventLoop::Names{names_, lookups_}, limitCheck));
}

std::chrono::nanoseconds Engine::limitCheckFor(const TransferSettings& settings) {
    using std::chrono::milliseconds;
    // Zero stands for no limit found yet, and limits of zero are skipped.
    std::chrono::nanoseconds shortest{0};
    for (auto limit : {settings.headTimeout, settings.stallTimeout, settings.maxTime})
        if (limit.count() > 0 && (shortest.count() == 0 || limit < shortest)) shortest = limit;
    if (shortest.count() == 0) return shortest;
    // A shortest limit of 1 s is checked every 50 ms; one of 10 s would give 500 ms and is held to
    // 100 ms.
    return std::clamp<std::chrono::nanoseconds>(shortest / 20, milliseconds(1), milliseconds(100));
}

size_t Engine::loopsFor(size_t transfers) {
    size_t cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 1;
    size_t loops = std::min<size_t>({cores, transfers, 16});
    return loops == 0 ? 1 : loops;
}

void Engine::interrupt(const std::string& why) {
    for (auto& loop : loops_) loop->interrupt(why);
}

EventLoop& Engine::loopFor(const PlannedRequest& plan) {
    if (plan.https) return *loops_[std::hash<std::string>{}(plan.originKey) % loops_.size()];
    // The counter has no lock, so calls must not overlap.
    return *loops_[next_++ % loops_.size()];
}

} // namespace dlrate
