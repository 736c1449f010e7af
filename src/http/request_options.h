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
    std::vector<std::string> headers; // "Name: value", checked; replace ours of the same name
    std::vector<std::string> resolve; // "HOST:PORT:ADDRESS", checked
    IPFamily ipFamily = IPFamily::Any;
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30);

    // The resolve entries as libcurl takes them (host names in lower-case ASCII form); made
    // once by `finish`, null when there are none.
    std::shared_ptr<curl_slist> resolveList;
    // Makes resolveList; call once, after the fields are set.
    void finish();
};

// The options of a run that gives none: what every request did before there were any.
const RequestOptions& plainRequestOptions();

} // namespace dlrate
