// Byte-count and duration notations: the library's readers give the text back as the number it
// was made from (durations to a double's precision, byte counts within the rounding the unit
// allows).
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
    require(fabsl(static_cast<long double>(value) * scale - static_cast<long double>(count)) <=
            slack);
    // The reader gives back the figure shown.
    auto back = dlrate::parseByteCount(text);
    require(back.has_value());
    require(fabsl(static_cast<long double>(*back) - static_cast<long double>(value) * scale) <=
            scale * 1e-12L);
}

// The writer's shortest form: a fraction never ends in a zero ("1.5s", not "1.50s").
bool fractionsAreShortest(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '.') continue;
        size_t end = i + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
        if (end == i + 1 || text[end - 1] == '0') return false;
    }
    return true;
}

// The reader works in seconds as a double, so the text reads back to the writer's nanoseconds to
// a double's precision (about 16 digits), not exactly.
void checkDuration(int64_t ns) {
    std::string text = dlrate::formatDuration(ns);
    require(fractionsAreShortest(text));
    auto back = dlrate::parseDuration(text);
    require(back.has_value());
    double want = dlrate::durationSeconds(ns);
    require(std::fabs(*back - want) <= 1e-15 * std::fmax(1.0, std::fabs(want)));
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
    checkDuration(ns);
    checkDuration(ns >> (data[size - 1] % 64));
    return 0;
}
