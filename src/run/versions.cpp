#include "run/versions.h"

#include <curl/curl.h>

namespace dlrate {

std::string versionText() {
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    std::string text = "dlrate " DLRATE_VERSION "\nlibcurl " + std::string(curl->version);
    if (curl->ssl_version != nullptr) text += ", " + std::string(curl->ssl_version);
    if (curl->nghttp2_version != nullptr) text += ", nghttp2/" + std::string(curl->nghttp2_version);
    // The QUIC libraries that carry -http3 ("ngtcp2/1.11.0 nghttp3/1.8.0"), when linked.
    if (curl->quic_version != nullptr) text += ", " + std::string(curl->quic_version);
    return text + "\n";
}

} // namespace dlrate
