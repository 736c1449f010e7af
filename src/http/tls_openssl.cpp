/*
 * Answers questions about a transfer's TLS session through the SSL object borrowed from libcurl,
 * and counts certificates with OpenSSL's own PEM reader; without an OpenSSL session the results
 * are empty or false.
 */
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "http/tls_library.h"

namespace dlrate {
namespace {

SSL* sslOf(CURL* easy) {
    curl_tlssessioninfo* tls = nullptr;
    // The backend decides what type `internals` points to, so the cast below holds only after this
    // check.
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
        tls->backend != CURLSSLBACKEND_OPENSSL)
        return nullptr;
    return static_cast<SSL*>(tls->internals);
}

} // namespace

std::string_view tlsLibraryName() { return "OpenSSL"; }

TLSSession tlsSession(CURL* easy) {
    SSL* ssl = sslOf(easy);
    if (ssl == nullptr) return {};
    const char* version = SSL_get_version(ssl);
    const char* cipher = SSL_get_cipher_name(ssl);
    return {version != nullptr ? version : "", cipher != nullptr ? cipher : ""};
}

bool alpnPickedHTTP2(CURL* easy) {
    SSL* ssl = sslOf(easy);
    if (ssl == nullptr) return false;
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    // With no protocol agreed, OpenSSL sets the length to 0, and the length test below then keeps
    // the null pointer from being read.
    SSL_get0_alpn_selected(ssl, &protocol, &length);
    return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

int trustedCertificatesIn(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return 0;
    int certificates = 0;
    // A certificate block that fails to decode ends the loop as the end of the text does.
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        certificates++;
        X509_free(certificate);
    }
    BIO_free(bio);
    // The end of the text reads as an error; it is not the next handshake's.
    ERR_clear_error();
    return certificates;
}

} // namespace dlrate
