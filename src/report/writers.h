#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lines/escaped_text.h"
#include "report/run_report.h"

namespace dlrate::report {

// The order of the table's transfer rows: by index; by rate, slowest first; by time to first
// byte, slowest first. Transfers without the figure come last, by index.
enum class SortOrder { Index, Rate, Ttfb };

// An aligned table per run: one row per transfer (with the phases' durations when the run is an
// events file) and a total row, then the run's counts and the spread of its figures. `colour`
// marks the status.
void writeTable(std::ostream& out, const std::vector<RunReport>& runs, bool colour,
                SortOrder order = SortOrder::Index);
// JSON Lines: one object per transfer ("type": "transfer"), then one per run ("type": "run").
// Counts, nanoseconds and bits per second are integers; other figures are decimals rounded as
// decimalText says.
void writeJsonLines(std::ostream& out, const std::vector<RunReport>& runs);
// The same records as CSV, transfers first, with a "type" column; every field of either record
// is a column. A text cell that a spreadsheet would take for a formula starts with a quote.
void writeCsv(std::ostream& out, const std::vector<RunReport>& runs);
// One self-contained page (html_page.cpp): per run a summary, SVG charts of the throughput of all
// transfers together, of their rates and phases and of the slowest ones' rates over time, and the
// table, slowest first.
void writeHtml(std::ostream& out, const std::vector<RunReport>& runs);

} // namespace dlrate::report
