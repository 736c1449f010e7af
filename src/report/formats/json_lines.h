#pragma once

#include <ostream>
#include <vector>

#include "report/model/fleet.h"
#include "report/model/run_report.h"

namespace dlrate::report {

// JSON Lines: one object per transfer ("type": "transfer"), then one per run ("type": "run").
// Counts, nanoseconds and bits per second are integers; other figures are decimals rounded as
// decimalText says.
void writeJsonLines(std::ostream& out, const std::vector<RunReport>& runs);
// Of merged hosts: one "host" record per host, one "fleet" record, one "url" record per URL row.
void writeJsonLines(std::ostream& out, const Fleet& fleet);

} // namespace dlrate::report
