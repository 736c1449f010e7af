/*
 * Runs one measured GET on an event loop and reports its end through a callback. DownloadFile
 * parses the URL, builds the request, applies the proxy and starts a heap-allocated transfer; from
 * then on libcurl's callbacks drive it. Header lines go to the head parser, and body bytes go to
 * the counter, through a gzip decoder when the head calls for one. The end of the head is the
 * dividing line: a failure before it stops the program, a later one becomes part of the result.
 */
#include "transfer/download.h"

#include "http/curl_request.h"
#include "http/gzip_body.h"
#include "http/pieces.h"
#include "http/request.h"
#include "http/response_head.h"
#include "http/url.h"
#include "support/fatal.h"
#include "transfer/write_counter.h"

#include <memory>

namespace dlrate {
namespace {

// One transfer on the event loop, from request to the end of its body. Owns its record; deletes
// itself once it has reported how it ended.
class Transfer final : public LoopTransfer {
public:
    Transfer(EventLoop& loop, int64_t idx, const std::string& url, const DownloadSettings& settings,
             DownloadDone done, void* context)
        : loop_(loop), counter_(idx, url, settings.beQuiet), done_(done), context_(context),
          receiveBuffer_(settings.receiveBuffer) {}

    void start(const RequestForm& form);
    void transferEnded(CURLcode result) noexcept override;

private:
    // Private, so that the object can only live on the heap and end through its own delete. The
    // header list goes after the handle, because libcurl uses the list without copying it.
    ~Transfer() {
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
        curl_slist_free_all(headers_);
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept;
    static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept;
    static int onConnected(void* self, char* remoteIP, char* localIP, int remotePort,
                           int localPort) noexcept;

    size_t takeHeader(std::string_view line);
    size_t takeBody(std::string_view data);
    std::string roundTripError(CURLcode result) const;

    EventLoop& loop_;
    WriteCounter counter_;
    DownloadDone done_;
    void* context_;
    long receiveBuffer_;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    bool https_ = false;
    ResponseHead head_;
    // Set once the final head is complete. It tells trailers from head lines, and fatal failures
    // from reported ones.
    bool headDone_ = false;
    std::unique_ptr<GzipBody> gzip_;
    std::string headFailure_; // set when our own checks of the head refused it
    bool bodyCorrupt_ = false;
    // libcurl writes here for as long as the handle lives. It starts out empty, so a first byte of
    // zero means that there is no detailed message.
    char errorText_[CURL_ERROR_SIZE] = {};
};

void Transfer::start(const RequestForm& form) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) fatalStop("cannot create a transfer: out of memory");
    https_ = form.https;
    headers_ = applyRequestForm(easy_, form);

    CURL* e = easy_;
    // The cast to the base class matters: a void pointer has to be turned back into the same type
    // it was made from.
    curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<LoopTransfer*>(this));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receiveBuffer_);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
    // Comes last, since the handle needs all its options and callbacks before the loop may drive
    // it.
    loop_.addTransfer(e);
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) noexcept {
    return static_cast<Transfer*>(self)->takeHeader(std::string_view(data, size * count));
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) noexcept {
    return static_cast<Transfer*>(self)->takeBody(std::string_view(data, size * count));
}

int Transfer::onConnected(void* self, char* remoteIP, char*, int remotePort, int) noexcept {
    auto* t = static_cast<Transfer*>(self);
    // The request is built after this point, so it can name the protocol it travels on.
    if (t->https_ && negotiatedHTTP2(t->easy_)) useHTTP2Agent(t->headers_->next);
    try {
        // libcurl names only the address it connected to, not every address the lookup found.
        long connects = 0;
        // Zero new connections means that the request travels on an existing one. The address list
        // is then left alone, as no lookup was needed.
        curl_easy_getinfo(t->easy_, CURLINFO_NUM_CONNECTS, &connects);
        t->counter_.connInfo.remote = std::string(remoteIP) + ":" + std::to_string(remotePort);
        t->counter_.connInfo.reused = connects == 0;
        t->counter_.connInfo.wasIdle = connects == 0;
        if (connects > 0) t->counter_.dnsInfo.addrs.assign(1, remoteIP);
    } catch (...) {
        // The trace fields are informational; losing them must not fail the transfer.
    }
    return CURL_PREREQFUNC_OK;
}

size_t Transfer::takeHeader(std::string_view line) {
    if (headDone_) return line.size(); // trailers of a chunked body
    try {
        switch (head_.addLine(line)) {
        case ResponseHead::Step::More:
            break;
        case ResponseHead::Step::Failed:
            headFailure_ = head_.failure();
            return 0; // aborts the transfer; transferEnded turns it into a fatal stop
        case ResponseHead::Step::FinalDone:
            headDone_ = true;
            // Size, decoder and start time are all in place before the first body byte arrives, so
            // the measured time covers the body and not the wait for the head.
            counter_.contentSize = head_.declaredLength();
            if (head_.gzipBody()) gzip_ = std::make_unique<GzipBody>();
            counter_.startTime = MonoClock::now();
            break;
        }
    } catch (...) {
        // Exceptions must not pass through libcurl's C code, so running out of memory becomes a
        // refused head like any other.
        headFailure_ = "out of memory while reading the response head";
        return 0;
    }
    return line.size();
}

size_t Transfer::takeBody(std::string_view data) {
    counter_.newDelivery();
    if (gzip_ != nullptr) {
        // Returning 0 for data that came in makes libcurl end the transfer with a write error. The
        // flag keeps the real reason for transferEnded.
        if (!gzip_->feed(data, [this](std::string_view piece) { counter_.Write(piece); })) {
            bodyCorrupt_ = true;
            return 0;
        }
        return data.size();
    }
    forEachPiece(data, [this](std::string_view piece) { counter_.Write(piece); });
    return data.size();
}

std::string Transfer::roundTripError(CURLcode result) const {
    // Our own reason goes first: after a refused head line libcurl knows only that a callback
    // failed.
    if (!headFailure_.empty()) return headFailure_;
    // A fresh connection closed before any answer; libcurl itself retries reused ones.
    if (result == CURLE_GOT_NOTHING) return "EOF";
    if (errorText_[0] != '\0') return errorText_;
    return curl_easy_strerror(result);
}

void Transfer::transferEnded(CURLcode result) noexcept {
    loop_.removeTransfer(easy_);
    // fatalStop does not return, so everything below can rely on a complete head. A transfer that
    // ends well without one counts as an empty answer and is reported as "EOF".
    if (!headDone_) fatalStop(roundTripError(result == CURLE_OK ? CURLE_GOT_NOTHING : result));

    DownloadResult outcome;
    outcome.totalRead = counter_.totalRead;
    // libcurl can be content with a body whose gzip stream stops early, so that is checked apart.
    // Corrupt data never gets here, because the aborted callback leaves a result other than
    // CURLE_OK.
    if (result == CURLE_OK && gzip_ != nullptr && !gzip_->complete()) {
        outcome.error = Error{"unexpected EOF"};
    } else if (bodyCorrupt_) {
        outcome.error = Error{"gzip: invalid data"};
    } else if (result != CURLE_OK) {
        outcome.error = Error{errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result)};
    } else {
        // Only a complete body gets a duration and a final line; on failure elapsed stays zero
        // while totalRead still counts what arrived.
        counter_.elapsedTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
            MonoClock::now() - counter_.startTime);
        outcome.elapsed = counter_.elapsedTime;
        counter_.printFinal();
    }
    done_(context_, outcome);
    // Nothing may touch a member after this. The handle has already left the loop, so the
    // destructor can free it.
    delete this;
}

} // namespace

long receiveBufferFor(size_t transfers) {
    const long total = 16L << 20, smallest = 8192, largest = 512L << 10;
    // Up to 32 transfers get the full 512 KiB each, and 100 get 167772 bytes. From 2048 on each
    // gets 8 KiB, so 4096 transfers take 32 MiB together, above the total aimed at.
    long each = transfers == 0 ? largest : total / static_cast<long>(transfers);
    return each < smallest ? smallest : each > largest ? largest : each;
}

void DownloadFile(EventLoop& loop, const std::string& url, int64_t idx,
                  const DownloadSettings& settings, DownloadDone done, void* context) {
    auto parsed = parseURL(url);
    if (!parsed) {
        // The callback runs before DownloadFile returns here, so the caller's context must be
        // ready before the call.
        DownloadResult outcome;
        outcome.error = parsed.error();
        done(context, outcome);
        return;
    }
    auto* transfer = new Transfer(loop, idx, url, settings, done, context);
    auto form = buildRequestForm(*parsed);
    if (!form) fatalStop(form.error().text);
    auto proxy = processProxySelector().proxyFor(*parsed);
    if (!proxy) fatalStop(proxy.error().text);
    // The route has to be in the form before start, which copies the form's settings to the
    // handle.
    if (*proxy) routeThroughProxy(*form, parsed->scheme, **proxy);
    transfer->start(*form);
}

} // namespace dlrate
