// Byte-count and duration notations: the text reads back to the number it was made from
// (durations exactly, byte counts within the rounding the unit allows).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lines/notation.h"

namespace {

void require(bool ok) {
    if (!ok) abort();
}

void checkBytes(uint64_t count) {
    std::string text = dlrate::formatBytes(count);
    if (count < 10) {
        require(text == std::to_string(count) + " B");
        return;
    }
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    size_t space = text.find(' ');
    require(space != std::string::npos);
    std::string number = text.substr(0, space), unit = text.substr(space + 1);
    int e = -1;
    for (int i = 0; i < 7; i++)
        if (unit == units[i]) e = i;
    require(e >= 0);
    size_t point = number.find('.');
    double value = strtod(number.c_str(), nullptr);
    require(value >= 1 && value <= 1000);
    // Tenths below 10, whole numbers from 10 up.
    require((value < 10) == (point != std::string::npos));
    if (point != std::string::npos) require(number.size() == point + 2);
    long double scale = powl(1000.0L, e);
    // Rounded to tenths first, then whole numbers round half to even: up to 0.55 of a unit off.
    long double slack = (point != std::string::npos ? 0.05L : 0.55L) * scale + scale * 1e-12L;
    require(fabsl(static_cast<long double>(value) * scale - static_cast<long double>(count)) <= slack);
}

// Reads a duration text back to nanoseconds.
bool parseDuration(const std::string& text, __int128& out) {
    if (text == "0s") return out = 0, true;
    size_t i = 0;
    bool negative = text[0] == '-';
    if (negative) i++;
    __int128 total = 0;
    while (i < text.size()) {
        __int128 whole = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') whole = whole * 10 + (text[i++] - '0'), digits++;
        if (digits == 0) return false;
        __int128 frac = 0;
        int fracDigits = 0;
        if (i < text.size() && text[i] == '.') {
            i++;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') frac = frac * 10 + (text[i++] - '0'), fracDigits++;
            if (fracDigits == 0 || text[i - 1] == '0') return false; // trailing zeros are dropped
        }
        std::string rest = text.substr(i);
        __int128 unit;
        size_t len;
        if (rest.rfind("ns", 0) == 0) unit = 1, len = 2;
        else if (rest.rfind("\xC2\xB5s", 0) == 0) unit = 1000, len = 3;
        else if (rest.rfind("ms", 0) == 0) unit = 1000000, len = 2;
        else if (rest.rfind("s", 0) == 0) unit = 1000000000, len = 1;
        else if (rest.rfind("m", 0) == 0) unit = 60000000000LL, len = 1;
        else if (rest.rfind("h", 0) == 0) unit = 3600000000000LL, len = 1;
        else return false;
        __int128 fracScale = 1;
        for (int k = 0; k < fracDigits; k++) fracScale *= 10;
        if (unit % fracScale != 0) return false;
        total += whole * unit + frac * (unit / fracScale);
        i += len;
    }
    out = negative ? -total : total;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t bits;
    memcpy(&bits, data, 8);
    checkBytes(bits);
    checkBytes(bits >> (data[size - 1] % 64));
    int64_t ns;
    memcpy(&ns, &bits, 8);
    for (int64_t value : {ns, ns >> (data[size - 1] % 64)}) {
        __int128 back = 0;
        require(parseDuration(dlrate::formatDuration(value), back));
        require(back == value);
    }
    return 0;
}
