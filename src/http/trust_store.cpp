#include "http/trust_store.h"

#include <cstdlib>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace dlrate {
namespace {

const char* fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Certificates that cannot be read are left out, as the system's own tools do: a server they
// would have vouched for then fails verification with the usual message.
X509_STORE* loadTrustStore() {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    // libcurl's built-in places (the system's) unless the environment names others.
    const char* file = fromEnvironment("SSL_CERT_FILE");
    const char* dir = fromEnvironment("SSL_CERT_DIR");
    if (file == nullptr || dir == nullptr) {
        CURL* probe = curl_easy_init();
        char* builtIn = nullptr;
        if (probe != nullptr && file == nullptr &&
            curl_easy_getinfo(probe, CURLINFO_CAINFO, &builtIn) == CURLE_OK)
            file = builtIn;
        if (probe != nullptr && dir == nullptr &&
            curl_easy_getinfo(probe, CURLINFO_CAPATH, &builtIn) == CURLE_OK)
            dir = builtIn;
        // The built-in texts are static: they outlive the probe.
        curl_easy_cleanup(probe);
    }
    if (file != nullptr) X509_STORE_load_file(store, file);
    if (dir != nullptr) X509_STORE_load_path(store, dir);
    // Read errors from the loads above are not the handshake's: keep them out of its report.
    ERR_clear_error();
    // As libcurl sets up its own stores: the shortest chain to any trusted certificate counts.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

CURLcode onSslContext(CURL*, void* context, void*) noexcept {
    static X509_STORE* const store = loadTrustStore(); // shared by every loop's connections
    if (store == nullptr) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
    return CURLE_OK;
}

} // namespace

void useSharedTrustStore(CURL* easy) {
    // libcurl would load its own files into each new connection's store; ours replaces it.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
}

} // namespace dlrate
