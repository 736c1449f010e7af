#pragma once

#include <curl/curl.h>

#include "http/planned_request.h"

namespace dlrate {

// Sets on `easy` everything that decides what reaches the network: where to connect, the request
// line and headers, the proxy (or none: libcurl never picks one itself), TLS and connection
// behaviour. Callbacks and buffers stay the caller's. Returns the header list, which must live as
// long as the transfer; its second node is the User-Agent.
curl_slist* applyPlannedRequest(CURL* easy, const PlannedRequest& plan);

// Whether the transfer's connection negotiated HTTP/2 (ALPN "h2"), new or reused.
bool negotiatedHTTP2(CURL* easy);

// Makes the User-Agent node name HTTP/2. libcurl reads the header list only when it builds the
// request, which comes after the connection and its protocol are known.
void useHTTP2Agent(curl_slist* agentNode);

} // namespace dlrate
