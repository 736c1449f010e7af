#pragma once

#include <curl/curl.h>
#include <string_view>

#include "http/planned_request.h"

namespace dlrate {

// A transfer's request headers as handed to libcurl.
struct RequestHeaders {
    curl_slist* list = nullptr;     // must live as long as the transfer; the caller frees it
    curl_slist* ourAgent = nullptr; // our User-Agent node; null when the command line set one
    bool askedForGzip = false;      // a gzip body is ours to decode only when we asked for it
};

// Sets on `easy` everything that decides what reaches the network: where to connect, the request
// line and headers, the proxy (or none: libcurl never picks one itself), TLS and connection
// behaviour. Callbacks and buffers stay the caller's. Throws std::bad_alloc without memory.
RequestHeaders applyPlannedRequest(CURL* easy, const PlannedRequest& plan);

// Whether the transfer's connection negotiated HTTP/2 (ALPN "h2"), new or reused.
bool negotiatedHTTP2(CURL* easy);

// The TLS protocol version and cipher suite of the transfer's connection to its origin, as
// OpenSSL names them ("TLSv1.3", "TLS_AES_256_GCM_SHA384"); empty when it has no TLS.
struct TLSSession {
    std::string_view version;
    std::string_view cipher;
};
TLSSession tlsSession(CURL* easy);

// Makes the User-Agent node name HTTP/2. libcurl reads the header list only when it builds the
// request, which comes after the connection and its protocol are known.
void useHTTP2Agent(curl_slist* agentNode);

} // namespace dlrate
