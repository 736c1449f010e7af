// Transfers run inside the test process against a one-shot server on loopback: how a transfer
// ends comes back as a value, so even a failure before the response head is something to
// inspect rather than the end of the process.
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "http/planned_request.h"
#include "http/url.h"
#include "transfer/engine.h"

namespace dlrate {
namespace {

// A listening socket on 127.0.0.1 and a port the kernel chose.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};

LoopbackListener listenOnLoopback(int backlog) {
    LoopbackListener listener;
    listener.fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener.fd, backlog) != 0 ||
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ADD_FAILURE() << "cannot listen on loopback";
    listener.port = ntohs(addr.sin_port);
    return listener;
}

// Accepts one connection, reads the request head, writes `reply` and closes.
class OneShotServer {
public:
    explicit OneShotServer(std::string reply) : listener_(listenOnLoopback(1)) {
        thread_ = std::thread([this, reply = std::move(reply)] {
            int conn = accept(listener_.fd, nullptr, nullptr);
            if (conn < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(conn, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            (void)!write(conn, reply.data(), reply.size());
            close(conn);
        });
    }
    ~OneShotServer() {
        shutdown(listener_.fd, SHUT_RDWR);
        thread_.join();
        close(listener_.fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/f"; }

private:
    LoopbackListener listener_;
    std::thread thread_;
};

// Answers every request on every connection with a 5-byte body and keeps connections open,
// counting how many it accepted. The answer to a request for "?i=N held" waits until a request
// for "?i=M" has arrived, M given by hold(): two transfers are then in flight together however
// the threads are scheduled.
class KeepAliveServer {
public:
    KeepAliveServer() : listener_(listenOnLoopback(16)) {
        acceptor_ = std::thread([this] {
            for (int conn; (conn = accept(listener_.fd, nullptr, nullptr)) >= 0;) {
                accepted_++;
                std::lock_guard<std::mutex> hold(lock_);
                servers_.emplace_back([this, conn] { serve(conn); });
            }
        });
    }
    ~KeepAliveServer() {
        shutdown(listener_.fd, SHUT_RDWR);
        acceptor_.join();
        for (auto& server : servers_) server.join(); // each ends when its client closes
        close(listener_.fd);
    }
    std::string url(int i) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port) + "/f?i=" + std::to_string(i);
    }
    int accepted() const { return accepted_; }
    // Holds the answer to "?i=held" until "?i=until" was asked for (10 s at most).
    void hold(int held, int until) {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = "i=" + std::to_string(held) + " ";
        until_ = "i=" + std::to_string(until) + " ";
    }

private:
    void serve(int conn) {
        std::string pending;
        char buf[4096];
        for (;;) {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = read(conn, buf, sizeof buf);
                if (n <= 0) return (void)close(conn);
                pending.append(buf, static_cast<size_t>(n));
            }
            std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            {
                std::unique_lock<std::mutex> guard(lock_);
                if (!until_.empty() && head.find(until_) != std::string::npos) {
                    untilSeen_ = true;
                    changed_.notify_all();
                }
                if (!held_.empty() && head.find(held_) != std::string::npos)
                    changed_.wait_for(guard, std::chrono::seconds(10),
                                      [this] { return untilSeen_; });
            }
            static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
            (void)!write(conn, reply.data(), reply.size());
        }
    }

    LoopbackListener listener_;
    std::atomic<int> accepted_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    std::string held_, until_; // guarded by lock_
    bool untilSeen_ = false;   // guarded by lock_
    std::vector<std::thread> servers_;
    std::thread acceptor_;
};

// Collects endings; lines go to a recorder instead of standard output.
class Recorder final : public TransferListener, public Console {
public:
    void transferEnded(TransferOutcome outcome) noexcept override {
        std::lock_guard<std::mutex> hold(lock_);
        outcomes_.push_back(std::move(outcome));
        changed_.notify_all();
    }
    void writeLine(std::string_view line) override {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.emplace_back(line);
    }
    TransferOutcome next() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !outcomes_.empty(); });
        TransferOutcome first = outcomes_.front();
        outcomes_.erase(outcomes_.begin());
        return first;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TransferOutcome> outcomes_;
    std::vector<std::string> lines_;
};

TransferOutcome runOne(const std::string& raw, Recorder& recorder) {
    static const ProxySelector direct(ProxyEnvironment{});
    curl_global_init(CURL_GLOBAL_DEFAULT); // as the tool does before its first transfer
    auto url = parseURL(raw);
    auto plan = planRequest(*url, direct);
    Engine engine(1, recorder);
    TransferSettings settings{true, &recorder};
    engine.loopFor(*plan).start(
        DownloadFile(raw, url->display, 6, *plan, settings, MonoClock::now()));
    return recorder.next();
}

using Ending = TransferOutcome::Ending;

TEST(Transfer, AConnectionLeftIdleIsReusedOneInUseIsNot) {
    static const ProxySelector direct(ProxyEnvironment{});
    curl_global_init(CURL_GLOBAL_DEFAULT);
    KeepAliveServer server;
    Recorder recorder;
    TransferSettings settings{true, &recorder};
    {
        Engine engine(1, recorder);
        auto start = [&](int i) {
            auto url = parseURL(server.url(i));
            auto plan = planRequest(*url, direct);
            engine.loopFor(*plan).start(
                DownloadFile(server.url(i), url->display, i, *plan, settings, MonoClock::now()));
        };
        // One after the other: the second takes the connection the first left idle.
        start(0);
        EXPECT_EQ(recorder.next().ending, Ending::Completed);
        start(1);
        EXPECT_EQ(recorder.next().ending, Ending::Completed);
        EXPECT_EQ(server.accepted(), 1);
        // Together: one is handed the idle connection, the other needs one of its own.
        server.hold(2, 3);
        start(2);
        start(3);
        EXPECT_EQ(recorder.next().ending, Ending::Completed);
        EXPECT_EQ(recorder.next().ending, Ending::Completed);
        EXPECT_EQ(server.accepted(), 2);
    } // the engine closes its connections, which ends the server's threads
}

// Keeps what the transfers tell of their connections, as a record would.
class ConnectionRecorder final : public TransferObserver {
public:
    struct Seen {
        bool reused;
        int64_t idleNs;
        std::string local;
    };
    bool keepsRecord() const noexcept override { return true; }
    void connected(int64_t, const Connection& connection) noexcept override {
        std::lock_guard<std::mutex> hold(lock_);
        seen_.push_back(
            {connection.reused, connection.idleNs,
             std::string(connection.localAddress) + ":" + std::to_string(connection.localPort)});
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

private:
    std::mutex lock_;
    std::vector<Seen> seen_;
};

TEST(Transfer, ARecordIsToldOfAReusedConnectionAndHowLongItSatIdle) {
    static const ProxySelector direct(ProxyEnvironment{});
    curl_global_init(CURL_GLOBAL_DEFAULT);
    KeepAliveServer server;
    Recorder recorder;
    ConnectionRecorder connections;
    TransferSettings settings{true, &recorder};
    settings.observer = &connections;
    {
        Engine engine(1, recorder);
        for (int i = 0; i < 2; i++) { // one after the other: the second reuses the connection
            auto url = parseURL(server.url(i));
            auto plan = planRequest(*url, direct);
            engine.loopFor(*plan).start(
                DownloadFile(server.url(i), url->display, i, *plan, settings, MonoClock::now()));
            EXPECT_EQ(recorder.next().ending, Ending::Completed);
        }
    }
    std::vector<ConnectionRecorder::Seen> seen = connections.seen();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_FALSE(seen[0].reused);
    EXPECT_EQ(seen[0].idleNs, -1);
    EXPECT_TRUE(seen[1].reused);
    EXPECT_GE(seen[1].idleNs, 0);
    EXPECT_EQ(seen[1].local, seen[0].local);
}

TEST(Transfer, EndingsComeBackAsValues) {
    struct Row {
        const char* name;
        const char* reply;
        Ending ending;
        int64_t totalRead;
        const char* error; // start of the error text
    };
    const Row rows[] = {
        {"completed", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", Ending::Completed, 5,
         ""},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", Ending::BodyFailed, 5,
         "end of response with 5 bytes missing"},
        {"closed before answering", "", Ending::FailedBeforeHead, 0, "EOF"},
        {"refused head", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         Ending::FailedBeforeHead, 0, "http: message cannot contain multiple Content-Length"},
    };
    for (const Row& row : rows) {
        OneShotServer server(row.reply);
        Recorder recorder;
        TransferOutcome outcome = runOne(server.url(), recorder);
        EXPECT_EQ(outcome.ending, row.ending) << row.name;
        EXPECT_EQ(outcome.index, 6) << row.name;
        EXPECT_EQ(outcome.totalRead, row.totalRead) << row.name;
        EXPECT_EQ(outcome.error.rfind(row.error, 0), 0u) << row.name << ": " << outcome.error;
        std::vector<std::string> lines = recorder.lines();
        if (row.ending == Ending::Completed) {
            ASSERT_EQ(lines.size(), 1u) << row.name;
            EXPECT_EQ(lines[0].rfind("time = ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(" size = 5 for  " + server.url() + " index 7 bps:  "),
                      std::string::npos)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << row.name;
        }
    }
}

TEST(Transfer, RefusedConnectionIsAnEndingNotAnExit) {
    // Bound but not listening: connections are refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Recorder recorder;
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    TransferOutcome outcome = runOne(url, recorder);
    close(fd);
    EXPECT_EQ(outcome.ending, Ending::FailedBeforeHead);
    EXPECT_NE(outcome.error.find("Failed to connect"), std::string::npos) << outcome.error;
}

} // namespace
} // namespace dlrate
