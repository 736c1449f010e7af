/*
 * Turns figures into the text and JSON numbers that the report outputs share. Most of it rests on
 * fixedText, with the callers choosing scale and digits and trimming what it gives; secondsText
 * stays in integers instead, so no nanosecond is lost to a double.
 */
#include "report/formats/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>

namespace dlrate::report {

std::string fixedText(double v, int digits) {
    // The first call writes nothing and returns the length; the extra character makes room for the
    // terminator, which is popped afterwards.
    int size = snprintf(nullptr, 0, "%.*f", digits, v);
    std::string text(size_t(std::max(size, 0)) + 1, '\0');
    snprintf(text.data(), text.size(), "%.*f", digits, v);
    text.pop_back();
    return text;
}

std::string optionalFixed(const std::optional<double>& v, int digits) {
    return v ? fixedText(*v, digits) : "-";
}

std::optional<double> milliseconds(const std::optional<int64_t>& ns) {
    if (!ns) return std::nullopt;
    return double(*ns) / 1e6;
}

std::string decimalText(double v, unsigned decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    std::string text = fixedText(v, int(decimals));
    // Zeros go only behind a point: without this test "100" at 0 decimals would shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // At 3 decimals -0.0004 prints as "-0.000", which the trimming leaves as "-0".
    if (text == "-0") text = "0";
    return text;
}

nlohmann::json decimalJson(double v, unsigned decimals) {
    if (!std::isfinite(v)) return nullptr;
    return std::strtod(decimalText(v, decimals).c_str(), nullptr);
}

std::string bytesInUnits(double bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    double v = bytes;
    size_t u = 0;
    while (std::fabs(v) >= 1000 && u + 1 < std::size(units)) {
        v /= 1000;
        u++;
    }
    return fixedText(v, u == 0 ? 0 : 2) + " " + units[u];
}

std::string mbpsText(const std::optional<uint64_t>& bps) {
    return bps ? fixedText(double(*bps) / 1e6, 2) : "-";
}

std::string secondsText(int64_t ns) {
    // Whole seconds and the fraction apart: any int64, INT64_MIN too, without overflow.
    int64_t whole = ns / 1000000000, fraction = ns % 1000000000;
    bool negative = ns < 0;
    char digits[16];
    snprintf(digits, sizeof digits, ".%09lld",
             static_cast<long long>(negative ? -fraction : fraction));
    // A whole part of 0 has no sign of its own: -500000000 splits into 0 and -500000000, so the
    // minus is added here to give "-0.5".
    std::string text = (negative && whole == 0 ? "-" : "") + std::to_string(whole) + digits;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

} // namespace dlrate::report
