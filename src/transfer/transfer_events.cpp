// The record's side of a transfer: what its callbacks tell the observer, and what they read from
// libcurl only for a record. Nothing here gathers anything for an observer that keeps none.
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "http/tls_library.h"
#include "transfer/transfer.h"

namespace dlrate {

void Transfer::sharedLookupEnded(LookupGate& gate, const std::string& error) noexcept {
    if (!keepsRecord_) return;
    static const std::vector<std::string> noAddresses;
    LookupGate::Addresses found = error.empty() ? gate.addressesOf(lookupKey_) : nullptr;
    writeResolved(found != nullptr ? *found : noAddresses, true, MonoClock::now(), error);
}

void Transfer::nameFoundBefore(LookupGate& gate) noexcept {
    if (!keepsRecord_) return;
    // Written with the first socket, so that a request on a reused connection, which needs no
    // address, has no resolved event.
    lookupFacts_.known = gate.addressesOf(lookupKey_);
    lookupFacts_.knownPending = true;
    lookupFacts_.knownAt = MonoClock::now();
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocketMade);
    curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, this);
}

int Transfer::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) noexcept {
    // "IPv4: a, b" and "IPv6: c" (or "(none)"), each one line; everything else is passed over.
    constexpr size_t prefix = 6;
    if (type != CURLINFO_TEXT || size <= prefix || data[0] != 'I' || data[1] != 'P' ||
        data[2] != 'v' || (data[3] != '4' && data[3] != '6') || data[4] != ':')
        return 0;
    auto* t = static_cast<Transfer*>(self);
    if (t->lookupLed_ == nullptr) return 0;
    std::string_view list(data + prefix, size - prefix);
    while (!list.empty() && (list.back() == '\n' || list.back() == '\r')) list.remove_suffix(1);
    if (list == "(none)") return 0;
    try {
        while (!list.empty()) {
            size_t comma = list.find(", ");
            t->lookupFacts_.found.emplace_back(list.substr(0, comma));
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 2);
        }
    } catch (...) {
        // Out of memory: the event names fewer addresses.
    }
    return 0;
}

void Transfer::writeResolved(const std::vector<std::string>& addresses, bool shared,
                             MonoClock::time_point answeredAt, std::string_view error) noexcept {
    // The key is "host:port" (an IPv6 address never has one).
    std::string_view host(lookupKey_);
    host = host.substr(0, host.rfind(':'));
    auto duration =
        std::chrono::duration_cast<std::chrono::nanoseconds>(answeredAt - startedAt_).count();
    observer_.resolved(counter_.Index + 1, {host, addresses, duration, shared, error});
}

void Transfer::writeConnected(const char* remoteIP, int remotePort, const char* localIP,
                              int localPort) noexcept {
    if (!keepsRecord_) return;
    Connection connection;
    connection.attempt = attempts_;
    connection.remoteAddress = remoteIP;
    connection.remotePort = remotePort;
    connection.localAddress = localIP;
    connection.localPort = localPort;
    connection.reused = counter_.connInfo.reused;
    connection.idleNs = takeIdleTime();
    connection.http = protocolName(sentOn_);
    if (https_) {
        TLSSession tls = tlsSession(easy_);
        // QUIC's handshake stays inside libcurl's QUIC library, which names no cipher; its TLS
        // is 1.3 by definition.
        if (sentOn_ == WireProtocol::HTTP3 && tls.version.empty()) tls.version = "TLSv1.3";
        connection.tls = tls.version;
        connection.cipher = tls.cipher;
    }
    observer_.connected(counter_.Index + 1, connection);
}

int64_t Transfer::takeIdleTime() noexcept {
    if (!timesIdleConnections() || !counter_.connInfo.reused) return -1;
    curl_off_t connection = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONN_ID, &connection);
    auto it = notes_->idleSince.find(connection);
    if (it == notes_->idleSince.end()) return -1;
    auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(MonoClock::now() - it->second);
    notes_->idleSince.erase(it);
    return idle.count();
}

void Transfer::connectionKept() noexcept {
    if (!timesIdleConnections()) return;
    curl_off_t connection = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONN_ID, &connection);
    try {
        notes_->idleSince[connection] = MonoClock::now();
    } catch (...) {
        // Out of memory: that connection's idle time stays unknown.
    }
}

void Transfer::writeHead() noexcept {
    HeadFacts head{head_.status(), head_.httpVersion(),
                   head_.gzipBody() ? -1 : head_.declaredLength(), head_.contentEncoding()};
    observer_.headCame(counter_.Index + 1, head);
}

void Transfer::writeRedirect(MonoClock::time_point now) noexcept {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - hopStartedAt_).count();
    observer_.redirected(counter_.Index + 1,
                         {redirects_->hops(), head_.status(), nextHop_->url.display, elapsed});
}

void Transfer::addEndFacts(TransferOutcome& outcome, MonoClock::time_point now) const noexcept {
    auto sinceStart = [this](MonoClock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t - startedAt_).count();
    };
    std::array<int64_t, Phases::Count>& ns = outcome.phases.ns;
    if (handedOverAt_ != MonoClock::time_point{}) {
        curl_off_t wire = 0;
        curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &wire);
        outcome.wireBytes = wire;
        // libcurl's timers, in microseconds, of the last attempt. The queue's (how long libcurl
        // held the transfer before it got a connection) counts from the hand-over. The others
        // count from the moment libcurl first worked on the transfer, which trails the hand-over
        // by as long as libcurl took over the transfers handed over before it (milliseconds for
        // a hundred), and run through the queue. Our own reading of the moment the request went
        // out (the PREREQ callback, right before libcurl stamps it) places them on the
        // transfer's clock; without one, the hand-over does.
        auto timer = [this](CURLINFO info) {
            curl_off_t us = 0;
            curl_easy_getinfo(easy_, info, &us);
            return static_cast<int64_t>(us);
        };
        const int64_t handedOver = sinceStart(handedOverAt_);
        ns[Phases::Queue] = handedOver + timer(CURLINFO_QUEUE_TIME_T) * 1000;
        int64_t zero = handedOver;
        if (int64_t sentUs = timer(CURLINFO_PRETRANSFER_TIME_T);
            sentAt_ != MonoClock::time_point{} && sentUs > 0)
            zero = std::max(zero, sinceStart(sentAt_) - sentUs * 1000);
        // A phase that did not happen stays zero; a reused connection had no lookup, connect or
        // handshake of its own, and an address no lookup.
        bool reused = counter_.connInfo.reused;
        const std::pair<Phases::Name, CURLINFO> afterQueue[] = {
            {Phases::Lookup, CURLINFO_NAMELOOKUP_TIME_T},
            {Phases::Connect, CURLINFO_CONNECT_TIME_T},
            {Phases::TLS, CURLINFO_APPCONNECT_TIME_T},
            {Phases::Pretransfer, CURLINFO_PRETRANSFER_TIME_T},
            {Phases::FirstByte, CURLINFO_STARTTRANSFER_TIME_T},
        };
        for (auto [phase, info] : afterQueue) {
            if (reused &&
                (phase == Phases::Lookup || phase == Phases::Connect || phase == Phases::TLS))
                continue;
            if (phase == Phases::Lookup && lookupKey_.empty()) continue;
            if (phase == Phases::TLS && !https_) continue;
            int64_t us = timer(info);
            if (us > 0) ns[phase] = zero + us * 1000;
        }
        int64_t total = timer(CURLINFO_TOTAL_TIME_T);
        if (total > 0) ns[Phases::Total] = zero + total * 1000;
    }
    // Ended out of libcurl's hands (a time limit, a lookup it waited for) or before libcurl
    // timed the end: our own clock.
    if (ns[Phases::Total] < 0) ns[Phases::Total] = sinceStart(now);
    // The timers have different origins and microsecond steps: in their order, none is earlier
    // than the one before.
    int64_t latest = 0;
    for (int64_t& phase : ns) {
        if (phase < 0) continue;
        if (phase < latest) phase = latest;
        latest = phase;
    }
}

} // namespace dlrate
