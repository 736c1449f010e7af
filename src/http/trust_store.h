#pragma once

#include <curl/curl.h>

namespace dlrate {

// Makes the TLS connections of `easy` verify servers against the run's one trust store: the
// certificates of SSL_CERT_FILE (else the system bundle) and, looked up by subject hash as
// needed, those of SSL_CERT_DIR (else the system directory). Loaded once: parsing the system
// bundle again for every connection cost more than the rest of a TLS handshake.
void useSharedTrustStore(CURL* easy);

} // namespace dlrate
