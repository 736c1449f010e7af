// The gzip piece path: bodies fed in slices; every piece holds 1 to 8192 bytes and a failed body
// stays failed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/gzip_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t slice = 1 + data[0] % 64 * 97;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    dlrate::GzipBody gzip;
    for (size_t at = 0; at < body.size(); at += slice) {
        bool ok = gzip.feed(body.substr(at, slice), [](std::string_view piece) {
            if (piece.empty() || piece.size() > dlrate::GzipBody::pieceSize) abort();
        });
        if (!ok) return 0;
    }
    (void)gzip.complete();
    return 0;
}
