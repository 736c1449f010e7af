#pragma once

#include <ostream>
#include <vector>

#include "report/run_report.h"

namespace dlrate::report {

// An aligned table per run: one row per transfer and a total row. `colour` marks the status.
void writeTable(std::ostream& out, const std::vector<RunReport>& runs, bool colour);
// JSON Lines: one object per transfer ("type": "transfer"), then one per run ("type": "run").
void writeJsonLines(std::ostream& out, const std::vector<RunReport>& runs);
// The same records as CSV, transfers first, with a "type" column.
void writeCsv(std::ostream& out, const std::vector<RunReport>& runs);
// One self-contained page: per run an SVG chart of each transfer's throughput per second, and
// the summary table.
void writeHtml(std::ostream& out, const std::vector<RunReport>& runs);

} // namespace dlrate::report
