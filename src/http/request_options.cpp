#include "http/request_options.h"

#include <algorithm>
#include <curl/curl.h>
#include <string_view>

#include "http/host_name.h"
#include "support/ascii.h"

namespace dlrate {

namespace {

// Exactly Host, User-Agent and Accept-Encoding: no Accept, and libcurl's Host replaced by ours
// so the port shows only when the URL names one. The User-Agent is ours too, so that it can
// still change once the protocol is known (libcurl fixes its own one earlier).
constexpr std::string_view ourHost = "Host:", ourAgent = "User-Agent: dlrate/1.1",
                           ourGzip = "Accept-Encoding: gzip";

std::string_view headerName(std::string_view line) { return line.substr(0, line.find(':')); }

// A header as libcurl takes it: "Name:" alone would remove libcurl's header of that name rather
// than send it, so a header with an empty value goes as "Name;".
std::string curlHeaderLine(const std::string& header) {
    size_t colon = header.find(':');
    if (!trimBlanks(std::string_view(header).substr(colon + 1)).empty()) return header;
    return header.substr(0, colon) + ";";
}

} // namespace

void RequestOptions::finish() {
    std::vector<std::string> lines = {std::string(ourHost), std::string(ourAgent), "Accept:"};
    if (gzip) lines.emplace_back(ourGzip);
    // Each -header is sent: the first of a name takes the place of the tool's own of that name,
    // any other is one more line, a repeated name included.
    const size_t ours = lines.size();
    std::vector<bool> replaced(ours, false);
    for (const std::string& header : headers) {
        auto same = [name = headerName(header)](const std::string& line) {
            return equalsIgnoringCase(headerName(line), name);
        };
        auto at = std::find_if(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(ours), same);
        auto place = static_cast<size_t>(at - lines.begin());
        if (place < ours && !replaced[place]) {
            *at = curlHeaderLine(header);
            replaced[place] = true;
        } else {
            lines.push_back(curlHeaderLine(header));
        }
    }
    if (lines[0] != ourHost) hostLine = lines[0];
    agentIsOurs = lines[1] == ourAgent;
    askedForGzip = std::find(lines.begin(), lines.end(), ourGzip) != lines.end();
    headerLines.assign(lines.begin() + 1, lines.end());

    curl_slist* list = nullptr;
    for (const std::string& entry : resolve) {
        // HOST is matched against the URL's host in its ASCII form, whatever its letter case.
        size_t colon = entry.find(':');
        std::string host = entry.substr(0, colon);
        auto ascii = asciiHostname(host);
        std::string line = lowerASCII(ascii ? *ascii : host) + entry.substr(colon);
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        list = grown;
    }
    if (list != nullptr) resolveList.reset(list, curl_slist_free_all);
}

const RequestOptions& plainRequestOptions() {
    static const RequestOptions plain = [] {
        RequestOptions options;
        options.finish();
        return options;
    }();
    return plain;
}

} // namespace dlrate
