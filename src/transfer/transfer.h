#pragma once

#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/curl_request.h"
#include "http/gzip_body.h"
#include "http/planned_request.h"
#include "http/redirect.h"
#include "http/response_head.h"
#include "support/console.h"
#include "transfer/attempts.h"
#include "transfer/lookup_gate.h"
#include "transfer/outcome.h"
#include "transfer/transfer_observer.h"
#include "transfer/write_counter.h"

namespace dlrate {

struct TransferSettings {
    bool beQuiet = false;
    Console* console = nullptr; // where progress and final lines go
    bool failOnStatus = false;  // a final status outside 200-299 ends the transfer (BadStatus)
    // Time limits; zero means none. The head limit runs from the moment the request is sent,
    // the stall limit from the head and each later delivery of body data.
    std::chrono::nanoseconds headTimeout{0};
    std::chrono::nanoseconds stallTimeout{0};
    std::chrono::nanoseconds maxTime{0};
    // Told what each transfer does (the run's events file); never null: without a record, one
    // that keeps none.
    TransferObserver* observer = &TransferObserver::none();
    // How redirects are followed; null when they are not (a redirect is then measured like any
    // other answer).
    const RedirectRules* redirects = nullptr;
    LiveTally* live = nullptr; // the status line's figures; null without -live

    bool hasTimeLimits() const {
        return headTimeout.count() > 0 || stallTimeout.count() > 0 || maxTime.count() > 0;
    }
};

// One measured GET, from request to the end of its body: its record, its libcurl handle (whose
// CURLOPT_PRIVATE points back here) and everything libcurl's callbacks feed. An event loop runs
// it; the callbacks only hand data to the record and turn failures into return codes.
//
// An HTTP/2 request that the server did not process is tried again, up to maxAttempts times, on
// the schedule of waitBeforeAttempt. libcurl sends such a request again at once by itself; that
// is the second attempt. Before any later send libcurl would make on its own, the PREREQ callback
// stops it, and the loop starts the next attempt when its wait is over.
class Transfer {
public:
    // What a loop learns from its transfers' callbacks, kept by the loop and touched only on
    // its thread; the loop acts on it outside libcurl's callbacks.
    struct LoopNotes {
        // When each idle HTTP/1.1 connection went idle, by libcurl's connection id (unique in
        // the run); filled only for an observer keeping a record (libcurl does not tell how long a
        // connection it reuses sat idle).
        std::unordered_map<curl_off_t, MonoClock::time_point> idleSince;
        // https origins (originHash) whose connection settled on HTTP/1.1, since the loop last
        // looked: their transfers must stop waiting to share it.
        std::vector<size_t> http1Origins;
    };

    // `startedAt`: the transfer's start, the one moment every phase of it is counted from.
    // `redirects`: the chain of its requests when it follows redirects; null when it does not.
    Transfer(int64_t index, std::string url, std::string shownURL, const PlannedRequest& plan,
             const TransferSettings& settings, MonoClock::time_point startedAt,
             std::unique_ptr<RedirectChain> redirects = nullptr);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const { return easy_; }
    bool https() const { return https_; }
    // Names the transfer's origin: transfers with the same key can share connections.
    size_t originHash() const { return originHash_; }
    // A plain http transfer without a proxy, which can only ever reuse an idle connection to
    // its origin: while none can exist, looking for one is wasted work.
    bool reusesOnlyIdleConnections() const { return reusesOnlyIdle_; }

    // "host:port" of the name this transfer looks up to connect; empty for an address.
    const std::string& lookupKey() const { return lookupKey_; }
    // Makes this transfer tell `gate` when its lookup has ended: when libcurl makes its first
    // socket (the name was found), or through endLookup when it ends without one.
    void leadLookup(LookupGate& gate);
    // Ends a lookup this transfer leads, if it still does; `error` empty when found.
    // `answered`: the lookup itself ended (found or failed), rather than the transfer.
    void endLookup(const std::string& error, bool answered) noexcept;
    // Called by the loop when the transfer waited for another transfer's lookup of its name.
    void sharedLookup() { counter_.dnsInfo.coalesced = true; }
    // Called by the loop when the lookup the transfer waited for has ended, before it starts or
    // ends the transfer.
    void sharedLookupEnded(LookupGate& gate, const std::string& error) noexcept;
    // Called by the loop when an earlier transfer's lookup already found the name.
    void nameFoundBefore(LookupGate& gate) noexcept;

    // How long a TLS handshake may take once the TCP connection stands.
    static constexpr std::chrono::nanoseconds handshakeLimit = std::chrono::seconds(10);
    static Transfer* of(CURL* easy);

    int64_t index() const { return counter_.Index; }

    // Called by the loop each time it hands the transfer to libcurl: libcurl's timers of the
    // attempt count from here. `notes`: where the transfer's callbacks leave what the loop must
    // act on. `waitToShare`: an https transfer waits for a connection to its origin that is
    // still being made, rather than making its own, until that one shows whether it can carry
    // many requests at once (HTTP/2); the loop says no once it knows it cannot.
    void handedOver(LoopNotes& notes, bool waitToShare);
    // Whether libcurl holds the transfer back, waiting to share a connection still being made:
    // handed over waiting to share, and neither a connection of its own nor a request sent yet.
    bool waitsToShare() const;
    // Whether the loop must learn if libcurl kept this attempt's connection for reuse: a record
    // times how long an HTTP/1.1 connection sits idle.
    bool timesIdleConnections() const {
        return keepsRecord_ && notes_ != nullptr && !sentOnStreams();
    }
    // Called by the loop when libcurl has ended an attempt and kept its connection for reuse:
    // for a record, an HTTP/1.1 connection goes idle now.
    void connectionKept() noexcept;

    // Called by the loop first when libcurl has ended an attempt with `result`. When the server
    // did not process the request and attempts are left, returns the wait before the next one;
    // the loop then takes the handle away from libcurl and calls prepareNextAttempt. Otherwise
    // returns nothing, and the loop calls finish.
    std::optional<std::chrono::nanoseconds> attemptEnded(CURLcode result) noexcept;

    // Readies the transfer, out of libcurl's hands, for its next attempt: a fresh handle, and
    // nothing of the last attempt's state but the clocks of the time limits that span attempts.
    void prepareNextAttempt() noexcept;

    // Called by the loop when libcurl first asks to read one of this transfer's sockets (in an
    // attempt).
    void socketWantsToRead(MonoClock::time_point now) {
        if (readingSince_ == MonoClock::time_point{}) readingSince_ = now;
    }

    // The time limit this transfer has passed at `now`, as the error to report; empty when none.
    std::string limitPassed(MonoClock::time_point now) const;

    // Whether the answer libcurl has just ended was a redirect to follow: the loop then takes the
    // handle away from libcurl, calls prepareHop and starts the transfer again like a new one
    // (its origin, and so its loop's rules for it, may have changed). Checked before attemptEnded.
    bool redirectDue() const { return nextHop_ != nullptr; }
    // Readies the transfer, out of libcurl's hands, for the request its redirect named: a fresh
    // handle planned for that request, the clocks of the transfer kept.
    void prepareHop() noexcept;

    // Called once libcurl has ended the transfer with `result`: stops the clock, prints the final
    // line of a completed body, and says how the transfer ended.
    TransferOutcome finish(CURLcode result) noexcept;

    // Called instead of finish when the loop took the transfer away from libcurl because it
    // passed a time limit (`why`).
    TransferOutcome finishTimedOut(std::string why) noexcept;

    // Called instead of finish for a transfer that never started: the lookup of its name,
    // which it waited for, failed with `why`.
    TransferOutcome finishLookupFailed(std::string why) noexcept;

    // Called instead of finish when the run was interrupted (`why`): the figures so far.
    TransferOutcome finishInterrupted(std::string why) noexcept;

private:
    // HTTP/2 and HTTP/3 alike: streams on one connection, under the same re-send rules.
    bool sentOnStreams() const { return sentOn_ != WireProtocol::HTTP1; }
    // Forgets the last request's answer (its head, its body's state, when it was sent and read)
    // before another request: an attempt again, or a redirect's next hop.
    void forgetAnswer() noexcept;
    // Sets up a libcurl handle for `plan`, and the fields that follow from its origin.
    void setUpRequest(const PlannedRequest& plan);
    // A redirect head came: decides the next hop, or the transfer's failure. False to abort.
    bool takeRedirect();
    void writeRedirect(MonoClock::time_point now) noexcept;

    static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept;
    static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept;
    static int onConnected(void* self, char* remoteIP, char* localIP, int remotePort,
                           int localPort) noexcept;
    static int onSocketMade(void* self, curl_socket_t socket, curlsocktype purpose) noexcept;
    static int onDebug(CURL* easy, curl_infotype type, char* data, size_t size,
                       void* self) noexcept;

    // What the transfer tells its observer, and reads from libcurl only for a record.
    void socketMade() noexcept;
    void writeResolved(const std::vector<std::string>& addresses, bool shared,
                       MonoClock::time_point answeredAt, std::string_view error) noexcept;
    void writeConnected(const char* remoteIP, int remotePort, const char* localIP,
                        int localPort) noexcept;
    void writeHead() noexcept;
    // How long the reused HTTP/1.1 connection of this attempt sat idle; -1 when unknown.
    int64_t takeIdleTime() noexcept;
    // The ending's facts only libcurl knows, for a record: wire bytes and the phases' times.
    void addEndFacts(TransferOutcome& outcome, MonoClock::time_point now) const noexcept;

    // An outcome naming this transfer, with its bytes so far; the caller says how it ended.
    TransferOutcome outcome(MonoClock::time_point now) const noexcept;
    size_t takeHeader(std::string_view line);
    size_t takeBody(std::string_view data);
    void noteConnection(const char* remoteIP, int remotePort);
    std::string failureBeforeHead(CURLcode result) const;
    // Whether the failure `text` of `result` is a CONNECT tunnel the proxy closed after its 200.
    bool tunnelClosed(CURLcode result, std::string_view text) const;
    // Whether nghttp2 refused the HTTP/2 header block being read (a malformed head).
    bool http2HeadRejected() const;
    Unprocessed unprocessed(CURLcode result) const;
    bool pacesResend();
    std::string bodyFailure(CURLcode result) const;

    WriteCounter counter_;
    const TransferSettings& settings_;
    TransferObserver& observer_;
    const bool keepsRecord_; // the observer keeps a record: gather what only it needs
    std::unique_ptr<RedirectChain> redirects_; // null when redirects are not followed
    std::unique_ptr<RedirectHop> nextHop_;     // the redirect being read names this request
    std::string redirectFailure_;              // a redirect that cannot be followed
    size_t redirectBodyBytes_ = 0;
    CURL* easy_ = nullptr;
    RequestHeaders headers_;
    bool https_ = false;
    bool reusesOnlyIdle_ = false;
    bool tunnelled_ = false; // an https target through an HTTP(S) proxy's CONNECT tunnel
    size_t originHash_ = 0;
    std::string lookupKey_;
    LookupGate* lookupLed_ = nullptr; // while this transfer leads the lookup of its name
    ResponseHead head_;
    int badStatus_ = 0; // the refused final status, with failOnStatus
    MonoClock::time_point startedAt_{};
    MonoClock::time_point hopStartedAt_{}; // the transfer's start, then each redirect's head
    MonoClock::time_point firstSentAt_{};  // the first attempt's request went out
    MonoClock::time_point sentAt_{};       // this attempt's request went out (PREREQ)
    MonoClock::time_point lastBodyAt_{};   // the head, then each delivery of body data
    MonoClock::time_point readingSince_{}; // libcurl first waited to read a socket, this attempt
    // Attempts: requests sent, over all attempts so far (libcurl's own re-sends included).
    int attempts_ = 0;
    bool sentThisRound_ = false; // sent since the loop last gave the handle to libcurl
    WireProtocol sentOn_ = WireProtocol::HTTP1; // the protocol of the last send
    bool http3Only_ = false;                    // an https request asked to go on HTTP/3 alone
    bool resendStopped_ = false; // the PREREQ callback stopped one of libcurl's re-sends
    Unprocessed lastUnprocessed_ = Unprocessed::No;
    bool headDone_ = false;
    std::unique_ptr<GzipBody> gzip_;
    std::string headFailure_; // set when our own checks of the head refused it
    bool bodyCorrupt_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};
    // The lookup's answer as the observer is told it; gathered only for a record.
    struct LookupFacts {
        std::vector<std::string> found;  // of the lookup it leads, as libcurl names them
        LookupGate::Addresses known;     // of an earlier lookup, until its first socket
        bool knownPending = false;       // `known` waits for the first socket
        MonoClock::time_point knownAt{}; // when the earlier lookup's answer was taken
    };
    LookupFacts lookupFacts_;
    MonoClock::time_point handedOverAt_{}; // the last hand-over to libcurl
    LoopNotes* notes_ = nullptr;           // the loop's, from the first hand-over
    bool withLibcurl_ = false;             // handed over, and not taken back for a later try
    bool waitsToShare_ = false;            // handed over waiting to share a connection
};

// Builds the measured GET of the URL argument `url` (index `idx`, 0-based) as `plan` says. The
// event loop that runs it reports its duration, byte count or error as a TransferOutcome.
// `startedAt` is the transfer's start (its start event's moment).
// `redirects`: the chain of its requests when it follows redirects; null when it does not.
std::unique_ptr<Transfer> DownloadFile(std::string url, std::string shownURL, int64_t idx,
                                       const PlannedRequest& plan, const TransferSettings& settings,
                                       MonoClock::time_point startedAt,
                                       std::unique_ptr<RedirectChain> redirects = nullptr);

} // namespace dlrate
