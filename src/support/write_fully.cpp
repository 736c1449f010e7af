/*
 * Repeats write() on what is left of the text until nothing is; empty text succeeds without a
 * call.
 */
#include "support/write_fully.h"

#include <cerrno>
#include <unistd.h>

namespace dlrate {

bool writeFully(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // Nothing was written when a signal interrupted the call, so the same bytes are tried
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace dlrate
