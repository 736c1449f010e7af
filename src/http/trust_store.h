#pragma once

#include <curl/curl.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dlrate {

// Makes the TLS connections of `easy` verify servers against the run's one trust store, given
// to libcurl as one CA bundle that each event loop parses once and keeps for the run (libcurl's
// CA cache; parsing the system bundle again for every connection cost more than the rest of a
// TLS handshake). The bundle is SSL_CERT_FILE (else the system bundle libcurl was built with)
// when that is all there is; with -cacert files (`caFiles`, which must outlive the run's
// transfers) or SSL_CERT_DIR it is made once, in memory, from the certificates of all of them,
// SSL_CERT_DIR's files read once. libcurl is never handed a directory: with one, GnuTLS loads it
// again for every connection and keeps no cache.
void useSharedTrustStore(CURL* easy, const std::vector<std::string>& caFiles);

// Why the file at `path` cannot add trusted CAs: "open PATH: reason" when it cannot be opened or
// read, is not a regular file or is over 16 MiB, "no certificate in PATH" when it holds no PEM
// certificate. Nothing when it is usable.
std::optional<std::string> checkCAFile(std::string_view path);

// The PEM certificate blocks of `pem`, each from its BEGIN line to its END line, in order.
std::vector<std::string_view> certificateBlocks(std::string_view pem);

} // namespace dlrate
