#include "http/curl_request.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <openssl/ssl.h>
#include <string>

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
                     plan.https ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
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

    curl_easy_setopt(e, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_0) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    if (plan.https) useSharedTrustStore(e, options.caFiles);
    return headers;
}

namespace {

SSL* sslOf(CURL* easy) {
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
        tls->backend != CURLSSLBACKEND_OPENSSL)
        return nullptr;
    return static_cast<SSL*>(tls->internals);
}

} // namespace

TLSSession tlsSession(CURL* easy) {
    SSL* ssl = sslOf(easy);
    if (ssl == nullptr) return {};
    const char* version = SSL_get_version(ssl);
    const char* cipher = SSL_get_cipher_name(ssl);
    return {version != nullptr ? version : "", cipher != nullptr ? cipher : ""};
}

bool negotiatedHTTP2(CURL* easy) {
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
        tls->backend != CURLSSLBACKEND_OPENSSL || tls->internals == nullptr)
        return false;
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(static_cast<SSL*>(tls->internals), &protocol, &length);
    return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

void useHTTP2Agent(curl_slist* agentNode) {
    static const char http2Agent[] = "User-Agent: dlrate/2.0";
    char* text = static_cast<char*>(malloc(sizeof http2Agent));
    if (text == nullptr) return; // keeps the 1.1 text: better than no header
    memcpy(text, http2Agent, sizeof http2Agent);
    free(agentNode->data);
    agentNode->data = text;
}

} // namespace dlrate
