#pragma once

#include <string>

namespace dlrate::report {

// Text for a page: the markup characters as entities. Text from the input must be in
// escapedText's form already, so it is printable UTF-8 by now.
std::string htmlText(const std::string& s);

// A "nice" upper bound for an axis: 1, 2 or 5 times a power of ten, or the largest double when
// none of those is left above `v`; 1 for no positive number.
double niceCeiling(double v);

// `v` held between `low` and `high`, and `low` for no number at all.
double inBox(double v, double low, double high);

// The digits after the point that labels spaced `step` apart need (0 from 1 up).
int digitsFor(double step);

// A tick label: whole from 1000 up, else at most three significant digits ("1.25", "50").
std::string shortFigure(double v);

// A count with a word after it in the right number: "1 transfer", "3 transfers".
std::string counted(size_t n, const std::string& word);

} // namespace dlrate::report
