#pragma once

#include <curl/curl.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dlrate {

// Makes the TLS connections of `easy` verify servers against the run's one trust store: the
// certificates of SSL_CERT_FILE (else the system bundle), those of every file in `caFiles` (the
// run's -cacert files; it must outlive the run's transfers) and, looked up by subject hash as
// needed, those of SSL_CERT_DIR (else the system directory). Loaded once, by the first TLS
// connection of the run: parsing the system bundle again for every connection cost more than the
// rest of a TLS handshake.
void useSharedTrustStore(CURL* easy, const std::vector<std::string>& caFiles);

// Why the file at `path` cannot add trusted CAs: "open PATH: reason" when it cannot be opened or
// read, is not a regular file or is over 16 MiB, "no certificate in PATH" when it holds no PEM
// certificate. Nothing when it is usable.
std::optional<std::string> checkCAFile(std::string_view path);

} // namespace dlrate
