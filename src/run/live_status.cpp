#include "run/live_status.h"

#include <algorithm>

#include "lines/notation.h"
#include "support/console.h"

namespace dlrate {
namespace {

constexpr std::chrono::seconds tickEvery{1};
// Lines written where they cannot be redrawn (a pipe, a file) come this many ticks apart.
constexpr int ticksPerPlainLine = 5;
// The rate shown while the run goes on is over this last stretch: recent enough to follow a
// link that changes speed, long enough not to jump with every burst.
constexpr std::chrono::seconds recentSpan{5};

} // namespace

LiveStatus::LiveStatus(bool on, const LiveTally& tally, const RunPolicy& policy, int64_t transfers)
    : tally_(tally), policy_(policy), transfers_(transfers), on_(on), recent_(recentSpan) {
    if (!on_) return;
    terminal_ = stderrIsTerminal();
    start_ = Clock::now();
    recent_.sample(start_, 0);
    if (terminal_) drawStatusLine(liveText(read(start_, false)));
    ticker_ = std::thread([this] { tick(); });
}

LiveStatus::~LiveStatus() { stopTicker(); }

void LiveStatus::tick() {
    std::unique_lock<std::mutex> hold(mutex_);
    auto next = start_;
    for (int ticks = 1;; ticks++) {
        next += tickEvery;
        if (stop_.wait_until(hold, next, [this] { return stopping_; })) return;
        auto now = Clock::now();
        // After a long stall of this thread, the next tick is a whole period from now.
        if (now - next > tickEvery) next = now;
        recent_.sample(now, tally_.bytes.load(std::memory_order_relaxed));
        if (terminal_)
            drawStatusLine(liveText(read(now, false)));
        else if (ticks % ticksPerPlainLine == 0)
            writeStderr(liveText(read(now, false)) + "\n");
    }
}

void LiveStatus::stopTicker() {
    if (!ticker_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    stop_.notify_one();
    ticker_.join();
}

void LiveStatus::finish() {
    if (!on_) return;
    stopTicker();
    std::string text = liveText(read(Clock::now(), true));
    if (terminal_)
        endStatusLine(text);
    else
        writeStderr(text + "\n");
}

void LiveStatus::erase() {
    if (!on_) return;
    stopTicker();
    if (terminal_) eraseStatusLine();
}

LiveFigures LiveStatus::read(Clock::time_point now, bool final) {
    LiveFigures f;
    f.total = transfers_;
    // Ended transfers first: a transfer leaves the declared ones before it counts as ended, so
    // in this order none is counted twice.
    f.done = policy_.succeeded();
    f.failed = policy_.failedSoFar();
    int64_t started = tally_.started.load(std::memory_order_relaxed);
    int64_t declaredRunning = tally_.declaredRunning.load(std::memory_order_relaxed);
    int64_t declaredLeft = tally_.declaredLeft.load(std::memory_order_relaxed);
    f.bytes = tally_.bytes.load(std::memory_order_relaxed);
    f.running = std::max<int64_t>(0, started - f.done - f.failed);
    if (final) {
        auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
        if (span.count() > 0) f.rateBps = bitsPerSecond(f.bytes, span.count());
        f.rateOver = span;
        return f;
    }
    if (auto rate = recent_.rate()) {
        f.rateBps = rate->first;
        f.rateOver = rate->second;
        if (f.done + f.failed + declaredRunning == f.total)
            f.eta = timeLeft(declaredLeft, rate->first);
    }
    return f;
}

} // namespace dlrate
