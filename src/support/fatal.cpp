#include "support/fatal.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "support/console.h"

namespace dlrate {

std::string fatalPrefix(long long epochSeconds) {
    time_t t = static_cast<time_t>(epochSeconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) gmtime_r(&t, &local);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

void fatalStop(std::string_view message) noexcept {
    try {
        std::string line = fatalPrefix(static_cast<long long>(time(nullptr)));
        line.append(message);
        if (line.empty() || line.back() != '\n') line.push_back('\n');
        writeStderr(line);
    } catch (...) {
        // Out of memory while building the line: still end with the promised status.
    }
    _exit(1);
}

} // namespace dlrate
