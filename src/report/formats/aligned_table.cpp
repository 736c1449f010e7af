/*
 * Prints rows of cells as columns in two passes: the first finds each column's widest cell, in
 * bytes, and the second pads, colours and joins the cells.
 */
#include "report/formats/aligned_table.h"

#include <algorithm>

namespace dlrate::report {
namespace {

// Returns an empty string, not null, for other text, so the caller can test its first character.
const char* statusColour(const std::string& status) {
    if (status == "done") return "\033[32m";
    if (status == "error") return "\033[31m";
    if (status == "unfinished" || status == "interrupted") return "\033[33m";
    return "";
}

} // namespace

void writeAligned(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<size_t>& text, bool colour) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; a short row leaves the wider columns as they are.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); c++) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); c++) {
            std::string cell = row[c];
            bool numeric = std::find(text.begin(), text.end(), c) == text.end();
            // Measured before the colour codes are added, since they take no room on screen:
            // "done" in a column 11 wide gets 7 spaces.
            std::string pad(widths[c] - cell.size(), ' ');
            if (colour && c == 1 && *statusColour(cell))
                cell = std::string(statusColour(cell)).append(cell).append("\033[0m");
            // The last cell gets no padding after it, and the loop below strips what blank cells
            // leave.
            if (c + 1 == row.size())
                line += numeric ? pad + cell : cell;
            else
                line += (numeric ? pad + cell : cell + pad) + "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

} // namespace dlrate::report
