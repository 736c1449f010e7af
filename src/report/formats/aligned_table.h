#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace dlrate::report {

// Rows of cells, each column as wide as its widest cell; the columns `text` names to the left,
// figures to the right. `colour` marks a status ("done", "error", "unfinished") in column 1.
void writeAligned(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<size_t>& text, bool colour);

} // namespace dlrate::report
