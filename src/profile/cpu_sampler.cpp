#include "profile/cpu_sampler.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/time.h>
#include <thread>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include "support/threads.h"

namespace dlrate {
namespace {

constexpr int maxDepth = 64;
constexpr uint64_t ringSlots = 4096; // 40 s of samples even if the folding thread stalls

struct Slot {
    std::atomic<bool> ready{false};
    int depth = 0;
    uint64_t frames[maxDepth]{}; // the interrupted instruction, then return addresses
};

// Written from the signal handler: plain storage, claimed through atomics only. All zero when
// the program is loaded, so a run that does not profile never touches its 2 MiB.
constinit Slot ring[ringSlots];
std::atomic<uint64_t> claimed{0};
std::atomic<uint64_t> folded{0};
std::atomic<bool> sampling{false};

void onSample(int, siginfo_t*, void* context) {
    if (!sampling.load(std::memory_order_relaxed)) return;
    int savedErrno = errno;
    uint64_t slot = claimed.load(std::memory_order_relaxed);
    do {
        if (slot - folded.load(std::memory_order_acquire) >= ringSlots) { // full: drop the sample
            errno = savedErrno;
            return;
        }
    } while (!claimed.compare_exchange_weak(slot, slot + 1, std::memory_order_acq_rel));
    Slot& s = ring[slot % ringSlots];
    // Unwind from the interrupted frame itself, so no frame of the handler is recorded. The
    // cursor keeps no per-thread state, unlike unw_backtrace's cache, whose destructor would run
    // libunwind code in every sampled thread's exit.
    s.depth = 0;
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) ==
        0) {
        do {
            unw_word_t ip = 0;
            if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
            s.frames[s.depth++] = ip;
        } while (s.depth < maxDepth && unw_step(&cursor) > 0);
    }
    s.ready.store(true, std::memory_order_release);
    errno = savedErrno;
}

// The stack as the profile wants it: the interrupted instruction first, then each caller's
// return address minus one so that it points into the call.
std::vector<uint64_t> stackOf(const Slot& s) {
    std::vector<uint64_t> stack(s.frames, s.frames + s.depth);
    for (size_t i = 1; i < stack.size(); i++) stack[i] -= 1;
    return stack;
}

} // namespace

struct CpuSampler::Drainer {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

CpuSampler::~CpuSampler() {
    if (running_) stop();
}

bool CpuSampler::start() {
    // First use outside the handler: libunwind's lazy set-up happens here, not in a signal.
    unw_context_t here;
    unw_cursor_t cursor;
    unw_getcontext(&here);
    unw_init_local(&cursor, &here);
    unw_step(&cursor);

    struct sigaction action {};
    action.sa_sigaction = onSample;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPROF, &action, nullptr) != 0) return false;

    startWall_ = std::chrono::system_clock::now();
    startMono_ = std::chrono::steady_clock::now();
    sampling.store(true);
    drainer_ = new Drainer;
    drainer_->thread = startThread("the CPU profiler's thread", [this] {
        std::unique_lock<std::mutex> hold(drainer_->lock);
        while (!drainer_->stop) {
            drainer_->wake.wait_for(hold, std::chrono::milliseconds(100));
            fold();
        }
    });

    itimerval timer{};
    timer.it_interval.tv_usec = periodNanos / 1000;
    timer.it_value = timer.it_interval;
    if (setitimer(ITIMER_PROF, &timer, nullptr) != 0) {
        stop();
        return false;
    }
    running_ = true;
    return true;
}

void CpuSampler::fold() {
    for (;;) {
        uint64_t next = folded.load(std::memory_order_relaxed);
        if (next == claimed.load(std::memory_order_acquire)) return;
        Slot& s = ring[next % ringSlots];
        if (!s.ready.load(std::memory_order_acquire)) return; // still being written
        stacks_[stackOf(s)]++;
        s.ready.store(false, std::memory_order_relaxed);
        folded.store(next + 1, std::memory_order_release);
    }
}

ProfileData CpuSampler::stop() {
    itimerval off{};
    setitimer(ITIMER_PROF, &off, nullptr);
    sampling.store(false);
    if (drainer_ != nullptr) {
        {
            std::lock_guard<std::mutex> hold(drainer_->lock);
            drainer_->stop = true;
        }
        drainer_->wake.notify_all();
        drainer_->thread.join();
        delete drainer_;
        drainer_ = nullptr;
    }
    // A handler that claimed a slot before the timer stopped finishes within microseconds.
    for (int tries = 0; tries < 1000 && folded.load() != claimed.load(); tries++) {
        fold();
        std::this_thread::yield();
    }
    running_ = false;

    ProfileData profile;
    profile.sampleTypes = {{"samples", "count"}, {"cpu", "nanoseconds"}};
    profile.periodType = {"cpu", "nanoseconds"};
    profile.period = periodNanos;
    profile.timeNanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(startWall_.time_since_epoch()).count();
    profile.durationNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - startMono_)
                                .count();
    for (const auto& [stack, count] : stacks_)
        profile.samples.push_back({stack, {count, count * periodNanos}, {}});
    stacks_.clear();
    return profile;
}

} // namespace dlrate
