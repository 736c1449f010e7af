#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace dlrate::report {

// `v` with `digits` after the point and every digit before it (a double near its top has over
// 300), as the table and the page show figures in columns.
std::string fixedText(double v, int digits);
// The same, or "-" for a figure a transfer does not have.
std::string optionalFixed(const std::optional<double>& v, int digits);

// Nanoseconds as milliseconds, for the phase columns.
std::optional<double> milliseconds(const std::optional<int64_t>& ns);

// Figures that are not whole numbers, as every text output writes them: rounded to `decimals`
// places (9 for seconds: nanoseconds; 6 for Mbit/s: bits per second; 3 for bytes per second:
// an eighth of a byte), trailing zeros dropped, "0" for zero. Every digit before the point is
// written, however large. So no output shows the noise of binary fractions
// (0.006359930000000001), and the text reads back to the same figure.
std::string decimalText(double v, unsigned decimals);

// The same figure as a JSON number (null when it is not finite): the double that decimalText's
// text reads back to, which JSON writes as that text again.
nlohmann::json decimalJson(double v, unsigned decimals);

// Bytes in the largest decimal unit that leaves a figure from 1 up, with two decimals: "1.50 kB",
// "999 B". dlrate's own notation (src/lines) keeps two or three significant digits for its
// progress lines; a page's summary shows the rounding of a byte less.
std::string bytesInUnits(double bytes);

// Bits per second as Mbit/s with two decimals; "-" for none.
std::string mbpsText(const std::optional<uint64_t>& bps);

// Nanoseconds as seconds, exactly: "1765826400.000000001", "-0.5", "0".
std::string secondsText(int64_t ns);

} // namespace dlrate::report
