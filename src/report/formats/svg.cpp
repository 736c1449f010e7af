/*
 * Small helpers for text, axes and labels on a page. Comparisons such as !(v > 0) are negated on
 * purpose: NaN fails every comparison and so takes the fallback branch.
 */
#include "report/formats/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "report/formats/numbers.h"

namespace dlrate::report {

std::string htmlText(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // Going through the input once keeps the "&" of an added entity from being escaped again.
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

double niceCeiling(double v) {
    if (!(v > 0)) return 1;
    if (!std::isfinite(v)) return std::numeric_limits<double>::max();
    double power = std::pow(10, std::floor(std::log10(v)));
    // For 37 the power is 10, and 50 is the first step to reach it; 70 needs the last factor and
    // gives 100.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= v && std::isfinite(m * power)) return m * power;
    return std::numeric_limits<double>::max();
}

double inBox(double v, double low, double high) {
    if (!(v >= low)) return low;
    return std::min(v, high);
}

int digitsFor(double step) {
    if (!(step < 1) || !(step > 0)) return 0;
    // The small allowance keeps a logarithm just above a whole number from adding a digit: 0.01
    // gives 2, and 0.05 gives 2 from 1.3.
    return std::min(12, int(std::ceil(-std::log10(step) - 1e-9)));
}

std::string shortFigure(double v) {
    if (!(std::fabs(v) < 1000)) return fixedText(v, 0);
    char text[32];
    snprintf(text, sizeof text, "%.3g", v);
    return text;
}

std::string counted(size_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace dlrate::report
