#include "http/curl_request.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/tls_library.h"
#include "http/trust_store.h"

namespace dlrate {
namespace {

// Shared by every proxied transfer; libcurl only reads it.
curl_slist* proxyHeaders() {
    static curl_slist* const headers = curl_slist_append(nullptr, "Proxy-Connection:");
    return headers;
}

void applyProxy(CURL* e, const std::optional<Proxy>& proxy) {
    if (!proxy) {
        curl_easy_setopt(e, CURLOPT_PROXY, ""); // also keeps libcurl from reading the environment
        return;
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxy->curlURL().c_str());
    // The exceptions were ours to apply and are applied: libcurl must not read NO_PROXY or
    // no_proxy itself, whose rules differ from ours.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (proxy->hasCredentials) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    // The tunnel's own answer is not the response: keep it out of the header callback.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Our headers go to the origin only; the proxy sees no Proxy-Connection header.
    curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxyHeaders());
}

// libcurl's connect limit in whole milliseconds, a part of one rounded up. Our 0 is no limit,
// as for every other limit; libcurl's own 0 would be its default of 300 s, so the longest it
// takes stands in for none.
long connectTimeoutMs(std::chrono::nanoseconds limit) {
    if (limit.count() == 0) return LONG_MAX;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    return ms < 1 ? 1 : ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
}

} // namespace

RequestHeaders applyPlannedRequest(CURL* e, const PlannedRequest& plan) {
    const RequestOptions& options = *plan.options;
    // Only the Host line differs from one request to the next; the rest was made once a run.
    RequestHeaders headers;
    auto append = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.list, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(headers.list);
            throw std::bad_alloc();
        }
        headers.list = grown;
    };
    append(options.hostLine.empty() ? "Host: " + plan.hostHeader : options.hostLine);
    for (const std::string& line : options.headerLines) append(line);
    if (options.agentIsOurs) headers.ourAgent = headers.list->next;
    headers.askedForGzip = options.askedForGzip;

    curl_easy_setopt(e, CURLOPT_URL, plan.connectURL.c_str());
    curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, plan.target.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
    if (options.resolveList) curl_easy_setopt(e, CURLOPT_RESOLVE, options.resolveList.get());
    if (options.ipFamily != IPFamily::Any)
        curl_easy_setopt(e, CURLOPT_IPRESOLVE,
                         options.ipFamily == IPFamily::V4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     !plan.https     ? CURL_HTTP_VERSION_1_1
                     : options.http3 ? CURL_HTTP_VERSION_3ONLY
                                     : CURL_HTTP_VERSION_2TLS);
    // We asked for gzip ourselves, so we decode it ourselves; chunked framing stays libcurl's.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    applyProxy(e, plan.proxy);

    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs(options.connectTimeout));
    curl_easy_setopt(e, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 300L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);

    // TLS 1.0 and 1.1 are refused whichever TLS library libcurl has (OpenSSL's default security
    // level already refused them); QUIC carries TLS 1.3 alone.
    curl_easy_setopt(e, CURLOPT_SSLVERSION,
                     static_cast<long>(plan.https && options.http3 ? CURL_SSLVERSION_TLSv1_3
                                                                   : CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    if (plan.https) useSharedTrustStore(e, options.caFiles);
    return headers;
}

WireProtocol connectionProtocol(CURL* easy, bool https, bool http3Only) {
    if (!https) return WireProtocol::HTTP1;
    // Asked for HTTP/3 alone, a transfer that has a connection has a QUIC one.
    if (http3Only) return WireProtocol::HTTP3;
    return alpnPickedHTTP2(easy) ? WireProtocol::HTTP2 : WireProtocol::HTTP1;
}

std::string_view protocolName(WireProtocol protocol) {
    switch (protocol) {
    case WireProtocol::HTTP2: return "2";
    case WireProtocol::HTTP3: return "3";
    default: return "1.1";
    }
}

void useAgentFor(curl_slist* agentNode, WireProtocol protocol) {
    if (protocol == WireProtocol::HTTP1) return;
    // Our version is the protocol's, as the HTTP/1.1 text has it. Called from a libcurl callback:
    // nothing here may throw.
    static const char http2Agent[] = "User-Agent: dlrate/2.0";
    static const char http3Agent[] = "User-Agent: dlrate/3.0";
    const char* line = protocol == WireProtocol::HTTP2 ? http2Agent : http3Agent;
    size_t size = strlen(line) + 1;
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) return; // keeps the 1.1 text: better than no header
    memcpy(text, line, size);
    free(agentNode->data);
    agentNode->data = text;
}

} // namespace dlrate
