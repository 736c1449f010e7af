#include "http/request_options.h"

#include <curl/curl.h>

#include "http/host_name.h"
#include "support/ascii.h"

namespace dlrate {

void RequestOptions::finish() {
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
    static const RequestOptions plain;
    return plain;
}

} // namespace dlrate
