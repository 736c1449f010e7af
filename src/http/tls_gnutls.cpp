/*
 * Answers questions about TLS through GnuTLS: what a libcurl transfer negotiated, and how many
 * certificates a PEM text yields. The per-transfer answers start from the session libcurl holds
 * for the handle, and without one they come back empty or false instead of failing.
 */
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "http/tls_library.h"

namespace dlrate {
namespace {

// The backend check must precede the cast, because internals points to a different type for each
// TLS library. The session still belongs to libcurl, so callers only read it.
gnutls_session_t sessionOf(CURL* easy) {
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || tls == nullptr ||
        tls->backend != CURLSSLBACKEND_GNUTLS)
        return nullptr;
    return static_cast<gnutls_session_t>(tls->internals);
}

// As OpenSSL names them, so that events read the same whichever library made them.
std::string_view versionName(gnutls_protocol_t version) {
    switch (version) {
    case GNUTLS_TLS1_0: return "TLSv1";
    case GNUTLS_TLS1_1: return "TLSv1.1";
    case GNUTLS_TLS1_2: return "TLSv1.2";
    case GNUTLS_TLS1_3: return "TLSv1.3";
    default: {
        const char* name = gnutls_protocol_get_name(version);
        return name != nullptr ? name : "";
    }
    }
}

} // namespace

std::string_view tlsLibraryName() { return "GnuTLS"; }

TLSSession tlsSession(CURL* easy) {
    gnutls_session_t session = sessionOf(easy);
    if (session == nullptr) return {};
    const char* cipher = gnutls_ciphersuite_get(session);
    return {versionName(gnutls_protocol_get_version(session)), cipher != nullptr ? cipher : ""};
}

bool alpnPickedHTTP2(CURL* easy) {
    gnutls_session_t session = sessionOf(easy);
    if (session == nullptr) return false;
    gnutls_datum_t protocol{};
    if (gnutls_alpn_get_selected_protocol(session, &protocol) != GNUTLS_E_SUCCESS) return false;
    // The name is counted bytes with no terminating zero, so the size is tested before the bytes
    // are read; "http/1.1" already fails on its size of 8.
    return protocol.size == 2 && protocol.data[0] == 'h' && protocol.data[1] == '2';
}

int trustedCertificatesIn(std::string_view pem) {
    // The reading libcurl's trust file gets: a trust list, PEM blocks that are no certificate
    // passed over.
    gnutls_x509_trust_list_t list = nullptr;
    if (gnutls_x509_trust_list_init(&list, 0) != GNUTLS_E_SUCCESS) return 0;
    gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                        static_cast<unsigned int>(pem.size())};
    int added =
        gnutls_x509_trust_list_add_trust_mem(list, &text, nullptr, GNUTLS_X509_FMT_PEM, 0, 0);
    // The 1 also frees the certificates the list took in, not just the list itself.
    gnutls_x509_trust_list_deinit(list, 1);
    // A negative result is a GnuTLS error, reported as 0 just like a text without certificates.
    return added > 0 ? added : 0;
}

} // namespace dlrate
