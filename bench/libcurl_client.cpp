// The least a libcurl client does to fetch URLs at once: one multi handle, curl_multi_poll, bodies
// counted and dropped, the CA file parsed once for the run. Not a peer but the limit of the
// libcurl it is built against, for the HTTP/3 benchmark.
//
//   libcurl_client --http3|--http2 CAFILE URL...
// Prints the number of bytes received; exits 1 when a transfer failed or answered other than 200.
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <vector>

namespace {

size_t discard(char*, size_t size, size_t count, void* total) {
    *static_cast<curl_off_t*>(total) += static_cast<curl_off_t>(size * count);
    return size * count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 ||
        (std::strcmp(argv[1], "--http3") != 0 && std::strcmp(argv[1], "--http2") != 0)) {
        std::fprintf(stderr, "usage: %s --http3|--http2 CAFILE URL...\n", argv[0]);
        return 2;
    }
    long version =
        std::strcmp(argv[1], "--http3") == 0 ? CURL_HTTP_VERSION_3ONLY : CURL_HTTP_VERSION_2TLS;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    curl_off_t total = 0;
    std::vector<CURL*> handles;
    for (int i = 3; i < argc; i++) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, argv[i]);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, version);
        curl_easy_setopt(easy, CURLOPT_CAINFO, argv[2]);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, -1L);
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &total);
        curl_multi_add_handle(multi, easy);
        handles.push_back(easy);
    }
    int running = 1;
    int failed = 0;
    while (running > 0) {
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            if (message->msg == CURLMSG_DONE &&
                (message->data.result != CURLE_OK || status != 200)) {
                std::fprintf(stderr, "failed: %s (%ld)\n", curl_easy_strerror(message->data.result),
                             status);
                failed++;
            }
        }
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (CURL* easy : handles) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    std::printf("%lld\n", static_cast<long long>(total));
    return failed == 0 ? 0 : 1;
}
