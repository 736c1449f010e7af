#pragma once

#include <chrono>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transfer/lookup_gate.h"
#include "transfer/name_cache.h"
#include "transfer/outcome.h"
#include "transfer/transfer.h"

namespace dlrate {

// One thread, one epoll set and one libcurl multi handle driven by curl_multi_socket_action, so
// that thousands of transfers cost a few small objects each rather than a thread each. Transfers
// added to one loop share its connection cache, name cache and HTTP/2 connections.
class EventLoop final : public LookupWaiter {
public:
    // Where a loop's transfers look names up: the run's name cache, and the gate through which
    // transfers to one name share one lookup. Both outlive the loops.
    struct Names {
        const NameCache& cache;
        LookupGate& gate;
    };

    // `idleConnections`: how many idle connections this loop keeps for reuse. `listener` hears
    // how every transfer of this loop ended, on the loop's thread. `limitCheck`: how often the
    // transfers' time limits are checked; zero when there are none.
    EventLoop(long idleConnections, TransferListener& listener, Names names,
              std::chrono::nanoseconds limitCheck = std::chrono::nanoseconds(0));
    ~EventLoop(); // stops and joins the thread
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Hands `transfer` to the loop, which starts it and owns it until it has ended. Transfers
    // start in the order handed over. Safe from any thread.
    void start(std::unique_ptr<Transfer> transfer);

    // The lookup of `key` that some of this loop's transfers wait for has ended. Safe from any
    // thread.
    void lookupEnded(const std::string& key, const std::string& error) noexcept override;

    // Ends every transfer of the loop as interrupted (`why`), and every one handed over from
    // now on, on the loop's thread. Safe from any thread.
    void interrupt(const std::string& why);

private:
    static int onSocket(CURL* easy, curl_socket_t fd, int what, void* loop,
                        void* socketData) noexcept;
    static int onTimer(CURLM* multi, long timeoutMs, void* loop) noexcept;

    void run();
    int waitMilliseconds() const;
    void startIncoming();
    void startWaitersOfEndedLookups();
    void startDueAttempts();
    // Hands a new transfer to libcurl, which owns it through CURLOPT_PRIVATE from here.
    void add(std::unique_ptr<Transfer> transfer);
    // Hands a transfer to libcurl, for its first attempt or a later one.
    void handOver(Transfer* transfer);
    void wake();
    void reportEndedTransfers();
    // Hands again to libcurl, each with a connection of its own, the transfers that wait to
    // share a connection to an origin that turned out to carry one request at a time.
    void stopWaitingForHTTP1Origins();
    void endTransfersPastTheirLimits();
    // After an interrupt: ends every transfer the loop holds, wherever it waits.
    void endEveryTransfer();
    // Takes a transfer whose attempt the server did not process away from libcurl, and keeps it
    // until its next attempt is due `wait` from now.
    void tryAgainLater(Transfer* transfer, std::chrono::nanoseconds wait);
    // Takes an ended transfer (owned through CURLOPT_PRIVATE until now) away from libcurl,
    // deletes it and hands its outcome to the listener.
    void retire(Transfer* transfer, TransferOutcome outcome);
    // Deletes an ended transfer that libcurl no longer has and hands its outcome to the listener.
    void forget(std::unique_ptr<Transfer> transfer, TransferOutcome outcome);

    CURLM* multi_ = nullptr;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};

    TransferListener& listener_;
    Names names_;
    // Transfers waiting for another transfer's lookup of their name, by the name's key.
    std::unordered_multimap<std::string, std::unique_ptr<Transfer>> waitingForLookup_;
    std::chrono::nanoseconds limitCheck_;
    std::chrono::steady_clock::time_point nextLimitCheck_{};
    // The transfers whose time limits the loop checks: all of them when the run has limits,
    // else the https ones (the TLS handshake limit).
    std::unordered_set<Transfer*> running_;
    // By origin (plain http, no proxy): how many idle connections the loop's pool may hold, at
    // least as many as it does. Counted up when an ending transfer's connection stays open,
    // down when a transfer may take one; at zero a transfer skips the search for one, which
    // compares it with every connection open to its origin.
    std::unordered_map<size_t, size_t> idleConnections_;
    // Transfers out of libcurl's hands until their next attempt is due, by that time. They stay
    // in running_: their time limits go on.
    std::multimap<std::chrono::steady_clock::time_point, std::unique_ptr<Transfer>> waiting_;
    // What the transfers' callbacks noted for the loop.
    Transfer::LoopNotes notes_;
    // https origins whose connections carry one request at a time: their transfers do not wait
    // to share one.
    std::unordered_set<size_t> http1Origins_;

    std::mutex incomingLock_;
    std::vector<std::unique_ptr<Transfer>> incoming_; // guarded by incomingLock_
    bool stopping_ = false;                           // guarded by incomingLock_
    std::string interruptedBy_; // guarded by incomingLock_; empty until the run is interrupted
    // Lookups that ended, with their errors (empty when found); guarded by incomingLock_.
    std::vector<std::pair<std::string, std::string>> endedLookups_;

    std::thread thread_;
};

} // namespace dlrate
