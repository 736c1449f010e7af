#include "support/fatal.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/console.h"

namespace dlrate {
namespace {

// Writes the prefix into `buf` (at least 64 bytes) without allocating; returns its length.
size_t writePrefix(long long epochSeconds, char* buf, size_t size) {
    time_t t = static_cast<time_t>(epochSeconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) gmtime_r(&t, &local);
    int n = snprintf(buf, size, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

} // namespace

std::string fatalPrefix(long long epochSeconds) {
    char buf[64];
    return std::string(buf, writePrefix(epochSeconds, buf, sizeof buf));
}

void fatalStop(std::string_view message) noexcept {
    // Built on the stack: running out of memory is one of the reasons to stop, and the line must
    // still come out whole, with its time stamp, in one write.
    char line[8192];
    size_t used = writePrefix(static_cast<long long>(time(nullptr)), line, sizeof line);
    bool newline = message.empty() || message.back() != '\n';
    if (used + message.size() + 1 > sizeof line) {
        try {
            std::string whole(line, used);
            whole.append(message);
            if (newline) whole.push_back('\n');
            writeStderrAndExit(whole, 1);
        } catch (...) {
            // No memory for a long message: its start, on the stack, has to do.
        }
    }
    size_t room = sizeof line - used - 1; // keep one byte for the line feed
    size_t take = message.size() < room ? message.size() : room;
    memcpy(line + used, message.data(), take);
    used += take;
    if (take < message.size() || newline) line[used++] = '\n';
    writeStderrAndExit(std::string_view(line, used), 1);
}

} // namespace dlrate
