#pragma once

#include <curl/curl.h>
#include <string_view>

namespace dlrate {

// What dlrate reads from the TLS library that the linked libcurl was built with. The build
// compiles one implementation, the one of its libcurl flavour: tls_gnutls.cpp or tls_openssl.cpp.

// The name of the TLS library, as `-version` and the build name it ("GnuTLS", "OpenSSL").
std::string_view tlsLibraryName();

// The TLS protocol version and cipher suite of the transfer's connection to its origin; empty
// when it has no TLS session libcurl hands out (no TLS, or QUIC, whose TLS stays inside libcurl's
// QUIC library). Versions are named the same on every library ("TLSv1.2", "TLSv1.3"); cipher
// suites as the library names them: TLS 1.3 suites alike ("TLS_AES_256_GCM_SHA384"), TLS 1.2
// ones in OpenSSL's form on OpenSSL ("ECDHE-RSA-AES128-GCM-SHA256"), in the registry's form on
// GnuTLS ("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256").
struct TLSSession {
    std::string_view version;
    std::string_view cipher;
};
TLSSession tlsSession(CURL* easy);

// Whether the TLS handshake of the transfer's connection picked "h2" by ALPN, new or reused.
bool alpnPickedHTTP2(CURL* easy);

// How many certificates the library's trust-file reader takes from `pem`: PEM certificate blocks,
// other blocks passed over.
int trustedCertificatesIn(std::string_view pem);

} // namespace dlrate
