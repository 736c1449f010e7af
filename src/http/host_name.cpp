#include "http/host_name.h"

#include <idn2.h>

#include "support/ascii.h"
#include "support/quote.h"

namespace dlrate {

Result<std::string> asciiHostname(const std::string& host) {
    if (isASCII(host)) return host;
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return Error{std::string("idna: ") + idn2_strerror(rc)};
    std::string ascii(out);
    idn2_free(out);
    // A no-break space maps to a space, soft hyphens to nothing: no host name either way.
    if (ascii.empty()) return Error{"idna: invalid host name " + quoteText(host)};
    for (unsigned char c : ascii)
        if (!isAlnum(c) && c != '-' && c != '.' && c != '_')
            return Error{"idna: invalid host name " + quoteText(host)};
    return ascii;
}

} // namespace dlrate
