#include "transfer/transfer.h"

#include <cerrno>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

#include "http/curl_request.h"
#include "http/pieces.h"
#include "lines/notation.h"
#include "support/fatal.h"

namespace dlrate {

namespace {
// libcurl keeps one read buffer per multi handle, which its transfers borrow for each read, so
// a large one costs nothing per transfer and lets a read take all that a socket holds.
constexpr long readBuffer = 512L << 10;
// The most of a redirect's body read (and thrown away) to keep its connection for the next hop.
constexpr size_t maxRedirectBody = size_t{64} << 10;
} // namespace

Transfer::Transfer(int64_t index, std::string url, std::string shownURL, const PlannedRequest& plan,
                   const TransferSettings& settings, MonoClock::time_point startedAt,
                   std::unique_ptr<RedirectChain> redirects)
    : counter_(index, std::move(url), std::move(shownURL), settings.beQuiet, *settings.console,
               settings.observer, settings.live),
      settings_(settings), observer_(*settings.observer),
      keepsRecord_(settings.observer->keepsRecord()), redirects_(std::move(redirects)),
      startedAt_(startedAt), hopStartedAt_(startedAt) {
    setUpRequest(plan);
}

void Transfer::setUpRequest(const PlannedRequest& plan) {
    https_ = plan.https;
    http3Only_ = plan.https && plan.options->http3;
    reusesOnlyIdle_ = !plan.https && !plan.proxy;
    tunnelled_ = plan.https && plan.proxy && plan.proxy->scheme != "socks5";
    originHash_ = std::hash<std::string>{}(plan.originKey);
    try {
        lookupKey_ = plan.lookupKey;
    } catch (const std::bad_alloc&) {
        fatalStop("cannot create a transfer: out of memory");
    }
    easy_ = curl_easy_init();
    if (easy_ == nullptr) fatalStop("cannot create a transfer: out of memory");
    try {
        headers_ = applyPlannedRequest(easy_, plan);
    } catch (const std::bad_alloc&) {
        fatalStop("cannot create a transfer: out of memory");
    }
    head_ = ResponseHead(headers_.askedForGzip);

    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, readBuffer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
}

Transfer::~Transfer() {
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_.list);
}

Transfer* Transfer::of(CURL* easy) {
    void* self = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &self);
    return static_cast<Transfer*>(self);
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) noexcept {
    return static_cast<Transfer*>(self)->takeHeader(std::string_view(data, size * count));
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) noexcept {
    return static_cast<Transfer*>(self)->takeBody(std::string_view(data, size * count));
}

void Transfer::handedOver(LoopNotes& notes, bool waitToShare) {
    handedOverAt_ = MonoClock::now();
    notes_ = &notes;
    withLibcurl_ = true;
    waitsToShare_ = waitToShare;
    curl_easy_setopt(easy_, CURLOPT_PIPEWAIT, waitToShare ? 1L : 0L);
}

bool Transfer::waitsToShare() const {
    if (!waitsToShare_ || !withLibcurl_ || sentThisRound_) return false;
    // libcurl names a connection once it has attached one: the transfer is making its own.
    curl_off_t connection = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONN_ID, &connection);
    return connection < 0;
}

void Transfer::leadLookup(LookupGate& gate) {
    lookupLed_ = &gate;
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocketMade);
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, this);
    if (keepsRecord_) {
        // libcurl names every address a lookup found only in its verbose text, right after a
        // fresh lookup; the lines are read until the lookup ends (endLookup), then verbose text
        // stops.
        curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &Transfer::onDebug);
        curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    }
}

void Transfer::endLookup(const std::string& error, bool answered) noexcept {
    LookupGate* gate = lookupLed_;
    if (gate == nullptr) return;
    lookupLed_ = nullptr;
    try {
        LookupGate::Addresses addresses;
        if (keepsRecord_) {
            curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
            if (answered) writeResolved(lookupFacts_.found, false, MonoClock::now(), error);
            if (error.empty() && !lookupFacts_.found.empty())
                addresses =
                    std::make_shared<const std::vector<std::string>>(std::move(lookupFacts_.found));
        }
        gate->lookupEnded(lookupKey_, error, std::move(addresses));
    } catch (...) {
        fatalStop("out of memory after a name lookup");
    }
}

int Transfer::onSocketMade(void* self, curl_socket_t, curlsocktype) noexcept {
    static_cast<Transfer*>(self)->socketMade();
    return CURL_SOCKOPT_OK;
}

void Transfer::socketMade() noexcept {
    // A socket is made once an address is known: the name is in the shared cache by now.
    endLookup("", true);
    if (!lookupFacts_.knownPending) return;
    lookupFacts_.knownPending = false;
    static const std::vector<std::string> noAddresses;
    writeResolved(lookupFacts_.known != nullptr ? *lookupFacts_.known : noAddresses, true,
                  lookupFacts_.knownAt, "");
}

int Transfer::onConnected(void* self, char* remoteIP, char* localIP, int remotePort,
                          int localPort) noexcept {
    auto* t = static_cast<Transfer*>(self);
    if (t->pacesResend()) return CURL_PREREQFUNC_ABORT;
    WireProtocol protocol = connectionProtocol(t->easy_, t->https_, t->http3Only_);
    // The request is built after this point, so it can name the protocol it travels on.
    if (t->headers_.ourAgent != nullptr) useAgentFor(t->headers_.ourAgent, protocol);
    t->attempts_++;
    t->sentThisRound_ = true;
    t->sentOn_ = protocol;
    // The first connection to an origin that carries one request at a time: transfers waiting
    // to share it would wait for its whole transfer.
    if (t->waitsToShare_ && protocol == WireProtocol::HTTP1) {
        try {
            t->notes_->http1Origins.push_back(t->originHash_);
        } catch (...) {
            // Out of memory: the waiting transfers start when this one ends, as libcurl wakes them.
        }
    }
    t->sentAt_ = MonoClock::now();
    if (t->firstSentAt_ == MonoClock::time_point{}) t->firstSentAt_ = t->sentAt_;
    try {
        t->noteConnection(remoteIP, remotePort);
    } catch (...) {
        // The trace fields are informational; losing them must not fail the transfer.
    }
    t->writeConnected(remoteIP, remotePort, localIP, localPort);
    return CURL_PREREQFUNC_OK;
}

bool Transfer::pacesResend() {
    // libcurl sends a request a second time in one go only when the first went unanswered: a
    // refused stream (REFUSED_STREAM, or a GOAWAY below it), or a reused connection that died
    // first. On HTTP/1.1 that is its rule and stays; on HTTP/2 the attempt is counted, and one
    // that is not due at once waits in the loop instead.
    if (!sentThisRound_ || !sentOnStreams()) return false;
    std::optional<std::chrono::seconds> wait = waitBeforeAttempt(attempts_ + 1);
    if (wait && wait->count() == 0) return false;
    resendStopped_ = true;
    return true;
}

void Transfer::noteConnection(const char* remoteIP, int remotePort) {
    // libcurl names only the address it connected to, not every address the lookup found.
    long connects = 0;
    curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
    counter_.connInfo.remote = std::string(remoteIP) + ":" + std::to_string(remotePort);
    counter_.connInfo.reused = connects == 0;
    if (connects > 0) counter_.dnsInfo.addrs.assign(1, remoteIP);
}

size_t Transfer::takeHeader(std::string_view line) {
    if (headDone_) return line.size(); // trailers of a chunked body
    try {
        switch (head_.addLine(line)) {
        case ResponseHead::Step::More: break;
        case ResponseHead::Step::Failed:
            headFailure_ = head_.failure();
            return 0; // aborts the transfer
        case ResponseHead::Step::FinalDone:
            if (redirects_ != nullptr && isRedirectStatus(head_.status()))
                return takeRedirect() ? line.size() : 0;
            headDone_ = true;
            counter_.startTime = MonoClock::now();
            writeHead();
            if (settings_.failOnStatus && (head_.status() < 200 || head_.status() > 299)) {
                badStatus_ = head_.status();
                return 0; // aborts the transfer: its body is not measured
            }
            counter_.bodyBegins(head_.declaredLength());
            if (head_.gzipBody()) gzip_ = std::make_unique<GzipBody>();
            lastBodyAt_ = counter_.startTime;
            break;
        }
    } catch (...) {
        headFailure_ = "out of memory while reading the response head";
        return 0;
    }
    return line.size();
}

bool Transfer::takeRedirect() {
    auto now = MonoClock::now();
    auto hop = redirects_->follow(head_.status(), head_.location());
    if (!hop) {
        redirectFailure_ = hop.error().text;
        return false; // aborts the transfer, which ends with the failure
    }
    nextHop_ = std::make_unique<RedirectHop>(std::move(*hop));
    writeRedirect(now);
    hopStartedAt_ = now;
    return true;
}

size_t Transfer::takeBody(std::string_view data) {
    if (nextHop_ != nullptr) {
        // A redirect's body is not measured; its connection stays usable when it is read to its
        // end, and one too long to be worth reading is cut off.
        redirectBodyBytes_ += data.size();
        return redirectBodyBytes_ <= maxRedirectBody ? data.size() : 0;
    }
    // The pieces of one delivery arrived together and share one clock reading, except that a
    // long gzip expansion reads the clock again every 64 pieces, so that it still sees time pass.
    constexpr int piecesPerReading = 64;
    MonoClock::time_point now = MonoClock::now();
    lastBodyAt_ = now;
    if (gzip_ == nullptr) {
        forEachPiece(data, [&](std::string_view piece) { counter_.Write(piece, now); });
        return data.size();
    }
    int pieces = 0;
    bool ok = gzip_->feed(data, [&](std::string_view piece) {
        if (++pieces % piecesPerReading == 0) now = MonoClock::now();
        counter_.Write(piece, now);
    });
    if (!ok) {
        bodyCorrupt_ = true;
        return 0;
    }
    return data.size();
}

std::string Transfer::failureBeforeHead(CURLcode result) const {
    if (!headFailure_.empty()) return headFailure_;
    // A fresh connection closed before any answer; libcurl itself retries reused ones.
    if (result == CURLE_OK || result == CURLE_GOT_NOTHING) return "EOF";
    std::string text = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result);
    if (tunnelClosed(result, text))
        return "proxy tunnel closed after CONNECT was answered 200: " + text;
    // libcurl says only that it could not connect, also when no socket could be made: the
    // system's reason tells the user what to change (the open-files limit). It is not recorded
    // anywhere, so a probe asks again, on this failure path only.
    if (result == CURLE_COULDNT_CONNECT) {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            close(probe);
        } else if (errno == EMFILE || errno == ENFILE) {
            text += errno == EMFILE ? ": too many open files" : ": too many open files in system";
        }
    }
    return text;
}

bool Transfer::tunnelClosed(CURLcode result, std::string_view text) const {
    // A proxy that answered CONNECT with 200 and then closed the tunnel leaves libcurl with a
    // connection lost in the TLS handshake or the request, which reads like the origin's.
    if (!tunnelled_) return false;
    bool lost = result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR ||
                (result == CURLE_SSL_CONNECT_ERROR &&
                 (text.starts_with("Send failure") || text.starts_with("Recv failure") ||
                  // OpenSSL's words, then GnuTLS's
                  text.find("SSL_ERROR_SYSCALL") != std::string_view::npos ||
                  text.find("unexpected eof") != std::string_view::npos ||
                  text.find("non-properly terminated") != std::string_view::npos ||
                  text.find("Error in the pull function") != std::string_view::npos ||
                  text.find("Error in the push function") != std::string_view::npos));
    long connectCode = 0;
    return lost && curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
           connectCode == 200;
}

bool Transfer::http2HeadRejected() const {
    // nghttp2's own words for a header block it refused midway, which libcurl passes on.
    return std::string_view(errorText_).starts_with("Invalid HTTP header field was received");
}

Unprocessed Transfer::unprocessed(CURLcode result) const {
    if (headDone_ || !headFailure_.empty()) return Unprocessed::No;
    if (result == CURLE_ABORTED_BY_CALLBACK && resendStopped_) return Unprocessed::Refused;
    if (turnedAwayBeforeSettings(result, errorText_)) return Unprocessed::TurnedAway;
    return Unprocessed::No;
}

std::optional<std::chrono::nanoseconds> Transfer::attemptEnded(CURLcode result) noexcept {
    lastUnprocessed_ = unprocessed(result);
    if (lastUnprocessed_ == Unprocessed::No) return std::nullopt;
    // A connection turned away before the request could go out still took an attempt.
    if (!sentThisRound_) attempts_++;
    return waitBeforeAttempt(attempts_ + 1);
}

void Transfer::prepareNextAttempt() noexcept {
    // libcurl keeps its count of immediate re-sends on the handle, across removal and adding
    // again, and gives up after five; a copy of the handle has every option and no count.
    CURL* fresh = curl_easy_duphandle(easy_);
    if (fresh == nullptr) fatalStop("cannot try a request again: out of memory");
    curl_easy_cleanup(easy_);
    easy_ = fresh;
    head_ = ResponseHead(headers_.askedForGzip);
    forgetAnswer();
}

void Transfer::forgetAnswer() noexcept {
    headDone_ = false;
    badStatus_ = 0;
    gzip_.reset();
    headFailure_.clear();
    bodyCorrupt_ = false;
    errorText_[0] = '\0';
    lastBodyAt_ = readingSince_ = sentAt_ = MonoClock::time_point{};
    withLibcurl_ = false;
    sentThisRound_ = false;
    resendStopped_ = false;
    lastUnprocessed_ = Unprocessed::No;
}

void Transfer::prepareHop() noexcept {
    std::unique_ptr<RedirectHop> hop = std::move(nextHop_);
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_.list);
    headers_ = {};
    // Nothing of the last request stays but the transfer's clocks: the whole-transfer limit and
    // the phases count from its start.
    forgetAnswer();
    firstSentAt_ = handedOverAt_ = MonoClock::time_point{};
    attempts_ = 0;
    sentOn_ = WireProtocol::HTTP1;
    redirectBodyBytes_ = 0;
    waitsToShare_ = false;
    lookupFacts_.knownPending = false;
    lookupFacts_.found.clear();
    counter_.dnsInfo = {};
    counter_.connInfo = {};
    setUpRequest(hop->plan);
}

std::string Transfer::bodyFailure(CURLcode result) const {
    if (bodyCorrupt_) return "gzip: invalid data";
    if (result == CURLE_OK) return "unexpected EOF"; // the body ended inside a gzip member
    return errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result);
}

TransferOutcome Transfer::outcome(MonoClock::time_point now) const noexcept {
    TransferOutcome outcome;
    outcome.index = counter_.Index;
    outcome.totalRead = counter_.totalRead;
    outcome.attempts = attempts_;
    outcome.redirects = redirects_ != nullptr ? redirects_->hops() : -1;
    if (headDone_) {
        outcome.status = head_.status();
        outcome.elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - counter_.startTime);
    }
    if (keepsRecord_) addEndFacts(outcome, now);
    try {
        outcome.shownURL = counter_.shownURL();
    } catch (...) {
        fatalStop("out of memory at the end of a transfer");
    }
    return outcome;
}

TransferOutcome Transfer::finish(CURLcode result) noexcept {
    auto now = MonoClock::now();
    TransferOutcome outcome = this->outcome(now);
    try {
        // A stream that failed right after a complete HTTP/2 head failed its body: how the
        // bytes were cut into reads must not decide whether the head arrived.
        bool headArrived = headDone_ || (result == CURLE_HTTP2_STREAM && headFailure_.empty() &&
                                         head_.http2FinalFieldsCame() && !http2HeadRejected());
        outcome.connectTimedOut = !headArrived && result == CURLE_OPERATION_TIMEDOUT;
        if (headArrived && outcome.status == 0) outcome.status = head_.status();
        if (!redirectFailure_.empty()) {
            // A redirect that cannot be followed: its head came, so the transfer fails alone.
            outcome.ending = TransferOutcome::Ending::RedirectFailed;
            outcome.status = head_.status();
            outcome.error = redirectFailure_;
        } else if (!headArrived) {
            outcome.ending = TransferOutcome::Ending::FailedBeforeHead;
            outcome.untrustedPeer =
                result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE;
            outcome.error = lastUnprocessed_ != Unprocessed::No
                                ? refusedEveryAttempt(lastUnprocessed_)
                                : failureBeforeHead(result);
        } else if (badStatus_ != 0) {
            outcome.ending = TransferOutcome::Ending::BadStatus;
            outcome.error = "HTTP status " + std::to_string(badStatus_);
        } else if (!headDone_ || result != CURLE_OK || bodyCorrupt_ ||
                   (gzip_ != nullptr && !gzip_->complete())) {
            outcome.ending = TransferOutcome::Ending::BodyFailed;
            outcome.error = bodyFailure(result);
        } else {
            counter_.elapsedTime =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - counter_.startTime);
            outcome.elapsed = counter_.elapsedTime;
            counter_.printFinal();
        }
    } catch (...) {
        fatalStop("out of memory at the end of a transfer");
    }
    return outcome;
}

std::string Transfer::limitPassed(MonoClock::time_point now) const {
    auto passed = [now](MonoClock::time_point since, std::chrono::nanoseconds limit) {
        return limit.count() > 0 && since != MonoClock::time_point{} && now - since >= limit;
    };
    // libcurl bounds connect and handshake together only; the handshake alone gets its own
    // limit, counted from the first moment the connection waited to read: the TCP connection
    // stood and the client's first TLS message was out.
    if (https_ && !sentThisRound_ && passed(readingSince_, handshakeLimit))
        return "net/http: TLS handshake timeout";
    if (passed(startedAt_, settings_.maxTime))
        return "timeout: the transfer took longer than " +
               formatDuration(settings_.maxTime.count());
    // The wait for a head spans the attempts of a request the server did not process.
    if (!headDone_ && passed(firstSentAt_, settings_.headTimeout))
        return "timeout awaiting response headers";
    if (headDone_ && passed(lastBodyAt_, settings_.stallTimeout))
        return "stalled: no body data for " + formatDuration(settings_.stallTimeout.count());
    return "";
}

TransferOutcome Transfer::finishTimedOut(std::string why) noexcept {
    TransferOutcome outcome = this->outcome(MonoClock::now());
    outcome.timedOut = true;
    outcome.ending =
        headDone_ ? TransferOutcome::Ending::BodyFailed : TransferOutcome::Ending::FailedBeforeHead;
    outcome.error = std::move(why);
    return outcome;
}

TransferOutcome Transfer::finishLookupFailed(std::string why) noexcept {
    TransferOutcome outcome = this->outcome(MonoClock::now());
    counter_.dnsInfo.err = why; // copied first: the shared text stays whole
    outcome.ending = TransferOutcome::Ending::FailedBeforeHead;
    outcome.error = std::move(why);
    return outcome;
}

TransferOutcome Transfer::finishInterrupted(std::string why) noexcept {
    TransferOutcome outcome = this->outcome(MonoClock::now());
    outcome.ending = TransferOutcome::Ending::Interrupted;
    outcome.error = std::move(why);
    return outcome;
}

std::unique_ptr<Transfer> DownloadFile(std::string url, std::string shownURL, int64_t idx,
                                       const PlannedRequest& plan, const TransferSettings& settings,
                                       MonoClock::time_point startedAt,
                                       std::unique_ptr<RedirectChain> redirects) {
    return std::make_unique<Transfer>(idx, std::move(url), std::move(shownURL), plan, settings,
                                      startedAt, std::move(redirects));
}

} // namespace dlrate
