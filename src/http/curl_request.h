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

// The protocol a transfer's request travels on, known once it has a connection: HTTP/1.1 for
// http URLs and https ones whose server did not pick "h2", HTTP/2 for those that did, HTTP/3 for
// an https request asked to go on HTTP/3 alone (`http3Only`).
enum class WireProtocol { HTTP1, HTTP2, HTTP3 };
WireProtocol connectionProtocol(CURL* easy, bool https, bool http3Only);

// As events and reports name it: "1.1", "2", "3".
std::string_view protocolName(WireProtocol protocol);

// Makes the User-Agent node name the protocol when it is not HTTP/1.1 ("dlrate/2.0",
// "dlrate/3.0"). libcurl reads the header list only when it builds the request, which comes
// after the connection and its protocol are known.
void useAgentFor(curl_slist* agentNode, WireProtocol protocol);

} // namespace dlrate
