#include "transfer/event_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "support/fatal.h"
#include "support/threads.h"

namespace dlrate {

EventLoop::EventLoop(long idleConnections, TransferListener& listener, Names names,
                     std::chrono::nanoseconds limitCheck)
    : listener_(listener), names_(names), limitCheck_(limitCheck) {
    multi_ = curl_multi_init();
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (multi_ == nullptr || epollFd_ < 0 || wakeFd_ < 0)
        fatalStop("cannot set up the event loop: " + std::string(strerror(errno)));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);

    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &EventLoop::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &EventLoop::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // Idle connections kept for reuse, across all hosts.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, idleConnections);
    // As many streams on one HTTP/2 connection as the server allows (its SETTINGS still rule):
    // libcurl's default of 100 would open more connections for more transfers.
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);

    thread_ = startThread("an event loop thread", [this] { run(); });
}

EventLoop::~EventLoop() {
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    curl_multi_cleanup(multi_);
    close(wakeFd_);
    close(epollFd_);
}

void EventLoop::start(std::unique_ptr<Transfer> transfer) {
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        wasEmpty = incoming_.empty();
        incoming_.push_back(std::move(transfer));
    }
    if (wasEmpty) wake();
}

void EventLoop::lookupEnded(const std::string& key, const std::string& error) noexcept {
    try {
        std::lock_guard<std::mutex> hold(incomingLock_);
        endedLookups_.emplace_back(key, error);
    } catch (...) {
        fatalStop("out of memory after a name lookup");
    }
    wake();
}

void EventLoop::interrupt(const std::string& why) {
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        interruptedBy_ = why;
    }
    wake();
}

void EventLoop::wake() {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

int EventLoop::onSocket(CURL* easy, curl_socket_t fd, int what, void* loop,
                        void* socketData) noexcept {
    auto* self = static_cast<EventLoop*>(loop);
    if ((what & CURL_POLL_IN) != 0 && easy != nullptr) {
        Transfer* transfer = Transfer::of(easy);
        if (transfer != nullptr && transfer->https())
            transfer->socketWantsToRead(std::chrono::steady_clock::now());
    }
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(self->epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        return 0;
    }
    epoll_event ev{};
    ev.data.fd = fd;
    if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
    if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
    // libcurl keeps a pointer per socket for us: set once the socket is in the epoll set, so
    // that a new socket costs one epoll_ctl rather than a failed change and an add. A socket
    // closed without a removal leaves the set by itself, hence the fallbacks.
    int op = socketData != nullptr ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(self->epollFd_, op, fd, &ev) != 0) {
        if (errno == ENOENT) epoll_ctl(self->epollFd_, EPOLL_CTL_ADD, fd, &ev);
        if (errno == EEXIST) epoll_ctl(self->epollFd_, EPOLL_CTL_MOD, fd, &ev);
    }
    if (socketData == nullptr) curl_multi_assign(self->multi_, fd, self);
    return 0;
}

int EventLoop::onTimer(CURLM*, long timeoutMs, void* loop) noexcept {
    auto* self = static_cast<EventLoop*>(loop);
    self->hasDeadline_ = timeoutMs >= 0;
    if (self->hasDeadline_)
        self->deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

int EventLoop::waitMilliseconds() const {
    std::optional<std::chrono::steady_clock::time_point> until;
    auto earlier = [&until](std::chrono::steady_clock::time_point t) {
        if (!until || t < *until) until = t;
    };
    if (hasDeadline_) earlier(deadline_);
    if (!running_.empty()) earlier(nextLimitCheck_);
    if (!waiting_.empty()) earlier(waiting_.begin()->first);
    if (!until) return -1;
    auto left = *until - std::chrono::steady_clock::now();
    if (left <= left.zero()) return 0;
    // Round up: waking early would only spin until the deadline.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

void EventLoop::run() {
    epoll_event events[64];
    int running = 0;
    for (;;) {
        int n = epoll_wait(epollFd_, events, 64, waitMilliseconds());
        if (n < 0 && errno != EINTR) fatalStop("epoll_wait: " + std::string(strerror(errno)));
        for (int i = 0; i < n; i++) {
            int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                uint64_t count;
                (void)!read(wakeFd_, &count, sizeof count);
                continue;
            }
            int flags = 0;
            if (events[i].events & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
            if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
            if (events[i].events & EPOLLERR) flags |= CURL_CSELECT_ERR;
            curl_multi_socket_action(multi_, fd, flags, &running);
        }
        if (hasDeadline_ && std::chrono::steady_clock::now() >= deadline_) {
            hasDeadline_ = false;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        stopWaitingForHTTP1Origins();
        reportEndedTransfers();
        endTransfersPastTheirLimits();
        endEveryTransfer();
        {
            std::lock_guard<std::mutex> hold(incomingLock_);
            if (stopping_ && incoming_.empty()) return;
        }
        startIncoming();
        startWaitersOfEndedLookups();
        startDueAttempts();
        reportEndedTransfers();
    }
}

void EventLoop::startIncoming() {
    std::vector<std::unique_ptr<Transfer>> transfers;
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        transfers.swap(incoming_);
    }
    for (auto& transfer : transfers) {
        const std::string& key = transfer->lookupKey();
        if (!key.empty()) {
            switch (names_.gate.enter(key, *this)) {
            case LookupGate::Turn::Lead: transfer->leadLookup(names_.gate); break;
            case LookupGate::Turn::Go: transfer->nameFoundBefore(names_.gate); break;
            case LookupGate::Turn::Wait:
                transfer->sharedLookup();
                waitingForLookup_.emplace(key, std::move(transfer));
                continue;
            }
        }
        add(std::move(transfer));
    }
}

void EventLoop::startWaitersOfEndedLookups() {
    std::vector<std::pair<std::string, std::string>> ended;
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        ended.swap(endedLookups_);
    }
    for (auto& [key, error] : ended) {
        auto [first, last] = waitingForLookup_.equal_range(key);
        std::vector<std::unique_ptr<Transfer>> waiters;
        for (auto it = first; it != last; ++it) waiters.push_back(std::move(it->second));
        waitingForLookup_.erase(first, last);
        for (auto& transfer : waiters) {
            transfer->sharedLookupEnded(names_.gate, error);
            if (error.empty()) {
                add(std::move(transfer));
                continue;
            }
            TransferOutcome outcome = transfer->finishLookupFailed(error);
            transfer.reset(); // before the listener, as for any ended transfer
            listener_.transferEnded(std::move(outcome));
        }
    }
}

void EventLoop::add(std::unique_ptr<Transfer> transfer) {
    if (limitCheck_.count() > 0 || transfer->https()) running_.insert(transfer.get());
    // From here the easy handle's CURLOPT_PRIVATE holds the loop's only reference.
    handOver(transfer.release());
}

void EventLoop::handOver(Transfer* transfer) {
    if (transfer->reusesOnlyIdleConnections()) {
        auto idle = idleConnections_.find(transfer->originHash());
        if (idle == idleConnections_.end() || idle->second == 0)
            curl_easy_setopt(transfer->handle(), CURLOPT_FRESH_CONNECT, 1L);
        else
            idle->second--;
    }
    names_.cache.use(transfer->handle());
    // Waiting for an https origin's first connection spares dozens of handshakes when it turns
    // out to be HTTP/2, which shares it; over HTTP/1.1 each transfer gets its own.
    transfer->handedOver(notes_,
                         transfer->https() && http1Origins_.count(transfer->originHash()) == 0);
    if (curl_multi_add_handle(multi_, transfer->handle()) != CURLM_OK)
        fatalStop("cannot start a transfer: out of memory");
}

void EventLoop::stopWaitingForHTTP1Origins() {
    if (notes_.http1Origins.empty()) return;
    bool learned = false;
    for (size_t origin : notes_.http1Origins) learned |= http1Origins_.insert(origin).second;
    notes_.http1Origins.clear();
    if (!learned) return;
    // libcurl would hold them until the transfer on that connection ends. Every https transfer
    // is in running_ (its handshake limit).
    std::vector<Transfer*> waiting;
    for (Transfer* transfer : running_)
        if (http1Origins_.count(transfer->originHash()) != 0 && transfer->waitsToShare())
            waiting.push_back(transfer);
    std::sort(waiting.begin(), waiting.end(),
              [](const Transfer* a, const Transfer* b) { return a->index() < b->index(); });
    for (Transfer* transfer : waiting) {
        curl_multi_remove_handle(multi_, transfer->handle());
        handOver(transfer);
    }
}

void EventLoop::startDueAttempts() {
    auto now = std::chrono::steady_clock::now();
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
        // From here the easy handle's CURLOPT_PRIVATE holds the loop's only reference again.
        handOver(waiting_.extract(waiting_.begin()).mapped().release());
    }
}

void EventLoop::reportEndedTransfers() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* transfer = Transfer::of(msg->easy_handle);
        CURLcode result = msg->data.result; // msg is gone once the handle is removed
        if (transfer->reusesOnlyIdleConnections() || transfer->timesIdleConnections()) {
            // libcurl names the connection's socket only when it kept the connection open for
            // reuse; one it closed (or found no room for in its pool) costs nothing to ask.
            // Asked once, and only when needed: libcurl searches its pool for the connection.
            curl_socket_t kept = CURL_SOCKET_BAD;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_ACTIVESOCKET, &kept);
            if (kept != CURL_SOCKET_BAD) {
                transfer->connectionKept();
                if (transfer->reusesOnlyIdleConnections())
                    idleConnections_[transfer->originHash()]++;
            }
        }
        if (auto wait = transfer->attemptEnded(result))
            tryAgainLater(transfer, *wait);
        else
            retire(transfer, transfer->finish(result));
    }
}

void EventLoop::tryAgainLater(Transfer* raw, std::chrono::nanoseconds wait) {
    std::unique_ptr<Transfer> transfer(raw);
    curl_multi_remove_handle(multi_, transfer->handle());
    transfer->prepareNextAttempt();
    try {
        waiting_.emplace(std::chrono::steady_clock::now() + wait, std::move(transfer));
    } catch (const std::bad_alloc&) {
        fatalStop("cannot try a request again: out of memory");
    }
}

void EventLoop::retire(Transfer* raw, TransferOutcome outcome) {
    std::unique_ptr<Transfer> transfer(raw);
    // A transfer that ends leading its name's lookup made no socket: the lookup failed (a time
    // limit cut it short only when the outcome says so, and then the waiters try their own).
    bool lookupFailed =
        outcome.ending == TransferOutcome::Ending::FailedBeforeHead && !outcome.timedOut;
    transfer->endLookup(lookupFailed ? outcome.error : std::string(), lookupFailed);
    curl_multi_remove_handle(multi_, transfer->handle());
    forget(std::move(transfer), std::move(outcome));
}

void EventLoop::forget(std::unique_ptr<Transfer> transfer, TransferOutcome outcome) {
    running_.erase(transfer.get());
    transfer.reset(); // before the listener: the run may end as soon as it has heard
    listener_.transferEnded(std::move(outcome));
}

void EventLoop::endEveryTransfer() {
    std::string why;
    std::vector<std::unique_ptr<Transfer>> incoming;
    {
        std::lock_guard<std::mutex> hold(incomingLock_);
        if (interruptedBy_.empty()) return;
        why = interruptedBy_;
        incoming.swap(incoming_);
    }
    auto end = [this, &why](std::unique_ptr<Transfer> transfer) {
        TransferOutcome outcome = transfer->finishInterrupted(why);
        forget(std::move(transfer), std::move(outcome));
    };
    for (auto& transfer : incoming) end(std::move(transfer));
    for (auto& [key, transfer] : waitingForLookup_) end(std::move(transfer));
    waitingForLookup_.clear();
    for (auto& [due, transfer] : waiting_) end(std::move(transfer));
    waiting_.clear();
    // The rest are libcurl's; the list is a copy, so taking them away while walking it is safe.
    CURL** handles = curl_multi_get_handles(multi_);
    if (handles == nullptr) fatalStop("cannot end the transfers: out of memory");
    for (CURL** handle = handles; *handle != nullptr; handle++) {
        Transfer* transfer = Transfer::of(*handle);
        retire(transfer, transfer->finishInterrupted(why));
    }
    curl_free(handles);
}

void EventLoop::endTransfersPastTheirLimits() {
    if (running_.empty()) return;
    auto now = std::chrono::steady_clock::now();
    if (now < nextLimitCheck_) return;
    // The run's own limits as often as asked (never less often than twice a second); without
    // them, the TLS handshake limit twice a second.
    constexpr std::chrono::milliseconds handshakeCheck{500};
    nextLimitCheck_ = now + (limitCheck_.count() > 0 ? limitCheck_ : handshakeCheck);
    std::vector<std::pair<Transfer*, std::string>> late;
    for (Transfer* transfer : running_)
        if (std::string why = transfer->limitPassed(now); !why.empty())
            late.emplace_back(transfer, std::move(why));
    // Taken away from libcurl here, outside its callbacks; libcurl never reports them again. One
    // waiting for its next attempt is not libcurl's: it leaves the waiting list instead.
    for (auto& [transfer, why] : late) {
        TransferOutcome outcome = transfer->finishTimedOut(std::move(why));
        auto waiting =
            std::find_if(waiting_.begin(), waiting_.end(),
                         [raw = transfer](const auto& entry) { return entry.second.get() == raw; });
        if (waiting == waiting_.end()) {
            retire(transfer, std::move(outcome));
            continue;
        }
        std::unique_ptr<Transfer> owned = std::move(waiting->second);
        waiting_.erase(waiting);
        forget(std::move(owned), std::move(outcome));
    }
}

} // namespace dlrate
