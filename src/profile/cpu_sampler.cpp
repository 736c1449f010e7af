#include "profile/cpu_sampler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <sys/time.h>
#include <thread>
#include <ucontext.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

namespace dlrate {
namespace {

constexpr int maxDepth = 64;
constexpr uint64_t ringSlots = 4096; // 40 s of samples even if the folding thread stalls

struct Slot {
    std::atomic<bool> ready{false};
    int depth = 0;
    uintptr_t pc = 0; // where the thread was interrupted
    void* frames[maxDepth];
};

// Written from the signal handler: plain storage, claimed through atomics only.
Slot ring[ringSlots];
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
    s.pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    s.depth = unw_backtrace(s.frames, maxDepth);
    s.ready.store(true, std::memory_order_release);
    errno = savedErrno;
}

// The stack as the profile wants it: the interrupted instruction first, then each caller's
// return address minus one so it points into the call. The handler's own frames are cut off.
std::vector<uint64_t> stackOf(const Slot& s) {
    std::vector<uint64_t> stack{static_cast<uint64_t>(s.pc)};
    int from = s.depth;
    for (int i = 0; i < s.depth; i++) {
        if (reinterpret_cast<uintptr_t>(s.frames[i]) == s.pc) {
            from = i + 1;
            break;
        }
    }
    if (from == s.depth && s.depth > 2) from = 3; // handler, trampoline, interrupted frame
    for (int i = from; i < s.depth; i++) stack.push_back(reinterpret_cast<uint64_t>(s.frames[i]) - 1);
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
    struct sigaction action {};
    action.sa_sigaction = onSample;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPROF, &action, nullptr) != 0) return false;

    startWall_ = std::chrono::system_clock::now();
    startMono_ = std::chrono::steady_clock::now();
    sampling.store(true);
    drainer_ = new Drainer;
    drainer_->thread = std::thread([this] {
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
    profile.timeNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            startWall_.time_since_epoch()).count();
    profile.durationNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - startMono_).count();
    for (const auto& [stack, count] : stacks_)
        profile.samples.push_back({stack, {count, count * periodNanos}, {}});
    stacks_.clear();
    return profile;
}

} // namespace dlrate
