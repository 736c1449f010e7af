#include "transfer/engine.h"

#include <algorithm>
#include <functional>
#include <string>
#include <thread>

namespace dlrate {
namespace {

// "https://authority" of a URL written with that scheme (any letter case), else empty.
std::string httpsOrigin(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return "";
    for (size_t i = 0; i < scheme.size(); i++) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return "";
    }
    std::string_view rest = url.substr(scheme.size());
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

} // namespace

Engine::Engine(size_t loops) {
    if (loops == 0) loops = 1;
    // At most 100 idle connections kept in all, shared out among the loops.
    long idle = std::max(1L, 100L / static_cast<long>(loops));
    for (size_t i = 0; i < loops; i++) loops_.push_back(std::make_unique<EventLoop>(idle));
}

size_t Engine::loopsFor(size_t transfers) {
    size_t cores = std::thread::hardware_concurrency();
    if (cores == 0) cores = 1;
    size_t loops = std::min<size_t>({cores, transfers, 16});
    return loops == 0 ? 1 : loops;
}

EventLoop& Engine::loopFor(std::string_view url) {
    std::string origin = httpsOrigin(url);
    if (!origin.empty()) return *loops_[std::hash<std::string>{}(origin) % loops_.size()];
    return *loops_[next_++ % loops_.size()];
}

} // namespace dlrate
