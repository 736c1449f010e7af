#pragma once

#include <chrono>
#include <curl/curl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dlrate {

// Something the loop tells when its libcurl transfer has ended. Set as the easy handle's
// CURLOPT_PRIVATE.
class LoopTransfer {
public:
    virtual void transferEnded(CURLcode result) noexcept = 0;

protected:
    ~LoopTransfer() = default;
};

// One thread, one epoll set and one libcurl multi handle driven by curl_multi_socket_action, so
// that thousands of transfers cost a few small objects each rather than a thread each. Transfers
// added to one loop share its connection cache, name cache and HTTP/2 connections.
class EventLoop {
public:
    // `idleConnections`: how many idle connections this loop keeps for reuse.
    explicit EventLoop(long idleConnections = 100);
    ~EventLoop(); // stops and joins the thread
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs `job` on the loop thread, in the order posted. Safe from any thread.
    void post(std::function<void()> job);

    // For jobs running on the loop thread.
    void addTransfer(CURL* easy);
    void removeTransfer(CURL* easy);

private:
    static int onSocket(CURL* easy, curl_socket_t fd, int what, void* loop, void* socketData) noexcept;
    static int onTimer(CURLM* multi, long timeoutMs, void* loop) noexcept;

    void run();
    int waitMilliseconds() const;
    void runPostedJobs();
    void reportEndedTransfers();

    CURLM* multi_ = nullptr;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};

    std::mutex postedLock_;
    std::vector<std::function<void()>> posted_;
    bool stopping_ = false; // guarded by postedLock_

    std::thread thread_;
};

} // namespace dlrate
