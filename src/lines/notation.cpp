#include "lines/notation.h"

#include <cmath>
#include <cstdio>

namespace dlrate {

std::string formatBytes(uint64_t count) {
    char buf[32];
    if (count < 10) {
        snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(count));
        return buf;
    }
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    static const double powers[] = {1.0, 1e3, 1e6, 1e9, 1e12, 1e15, 1e18}; // all exact doubles
    double x = static_cast<double>(count);
    int e = static_cast<int>(std::floor(std::log(x) / std::log(1000.0)));
    double v = std::floor(x / powers[e] * 10 + 0.5) / 10;
    snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[e]);
    return buf;
}

namespace {

// "whole.fraction" with `fraction` written in `digits` digits and its trailing zeros dropped; just
// "whole" when the fraction is zero.
std::string withFraction(uint64_t whole, uint64_t fraction, int digits) {
    std::string out = std::to_string(whole);
    if (fraction == 0) return out;
    char buf[16];
    snprintf(buf, sizeof buf, "%0*llu", digits, static_cast<unsigned long long>(fraction));
    std::string frac(buf);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
    return out;
}

} // namespace

std::string formatDuration(int64_t nanoseconds) {
    if (nanoseconds == 0) return "0s";
    bool negative = nanoseconds < 0;
    // Unsigned negation gives the magnitude of the most negative count too.
    uint64_t u = negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
    std::string text;
    if (u < 1000000000ULL) {
        if (u < 1000ULL) {
            text = std::to_string(u) + "ns";
        } else if (u < 1000000ULL) {
            text = withFraction(u / 1000, u % 1000, 3) + "\xC2\xB5s";
        } else {
            text = withFraction(u / 1000000, u % 1000000, 6) + "ms";
        }
    } else {
        uint64_t secs = u / 1000000000ULL;
        text = withFraction(secs % 60, u % 1000000000ULL, 9) + "s";
        uint64_t mins = secs / 60;
        if (mins > 0) {
            text = std::to_string(mins % 60) + "m" + text;
            uint64_t hours = mins / 60;
            if (hours > 0) text = std::to_string(hours) + "h" + text;
        }
    }
    return negative ? "-" + text : text;
}

double durationSeconds(int64_t nanoseconds) {
    int64_t sec = nanoseconds / 1000000000LL;
    int64_t nsec = nanoseconds % 1000000000LL;
    return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

uint64_t bitsPerSecond(int64_t bytes, int64_t nanoseconds) {
    double rate = static_cast<double>(bytes) / durationSeconds(nanoseconds) * 8;
    const double top = 9223372036854775808.0; // 2^63
    if (rate < top) {
        if (!(rate >= 0)) return 0; // negative or NaN: impossible for a real transfer
        return static_cast<uint64_t>(rate);
    }
    double rest = rate - top;
    if (!(rest < top)) return 1ULL << 63; // infinite or beyond 2^64: what the hardware conversion yields
    return static_cast<uint64_t>(rest) | (1ULL << 63);
}

} // namespace dlrate
