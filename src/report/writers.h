#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/run_report.h"

namespace dlrate::report {

// Text that came from a run (URLs, run names) as every format shows it: well-formed UTF-8 as it
// is, but with each backslash doubled and each byte of a control character (C0, DEL, C1) or of a
// sequence that is not well-formed UTF-8 as "\xNN". The result is printable UTF-8, and reads back
// to the exact bytes.
std::string escapedText(std::string_view raw);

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
