#include "run/interrupt_watch.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "support/threads.h"

namespace dlrate {
namespace {

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void InterruptWatch::blockSignals() {
    sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptWatch::InterruptWatch(std::function<void(int signal)> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
    thread_ = startThread("the interrupt watch", [this] { watch(); });
}

InterruptWatch::~InterruptWatch() { stop(); }

void InterruptWatch::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    // Wakes the watch: the signal stays pending for its thread until it waits for one again.
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
}

void InterruptWatch::watch() {
    const sigset_t set = interruptSignals();
    bool interrupted = false;
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (stopping_.load()) return;
        // The user asked twice: the run's record is given up for an end at once.
        if (interrupted) _exit(128 + signal);
        interrupted = true;
        onInterrupt_(signal);
    }
}

} // namespace dlrate
