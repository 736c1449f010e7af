#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct curl_slist;

namespace dlrate {

enum class IPFamily { Any, V4, V6 };

// How every request of a run is shaped beyond its URL, set once from the command line and
// shared by all transfers (read only).
struct RequestOptions {
    bool gzip = true;                 // send "Accept-Encoding: gzip" and decode gzip bodies
    std::vector<std::string> headers; // "Name: value", checked; the first of a name replaces ours
    std::vector<std::string> resolve; // "HOST:PORT:ADDRESS", checked
    IPFamily ipFamily = IPFamily::Any;
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30);
    std::vector<std::string> caFiles; // trusted CAs besides the system's, each checked
    bool http3 = false;               // https requests go on HTTP/3 alone (QUIC, TLS 1.3)

    // Made once by `finish`, the same for every request of the run:
    // - the resolve entries as libcurl takes them (host names in lower-case ASCII form), null
    //   when there are none;
    std::shared_ptr<curl_slist> resolveList;
    // - the header lines that follow Host, the User-Agent first: ours, where a header given on
    //   the command line has taken the place of ours of the same name, then the others;
    std::vector<std::string> headerLines;
    std::string hostLine;     // a Host header from the command line; empty: the URL's own
    bool agentIsOurs = true;  // headerLines[0] is our User-Agent, which may still change
    bool askedForGzip = true; // we asked for gzip, and so decode a gzip body ourselves
    // Call once, after the fields above it are set.
    void finish();
};

// The options of a run that gives none: what every request did before there were any.
const RequestOptions& plainRequestOptions();

} // namespace dlrate
