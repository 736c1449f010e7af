#pragma once

#include <ostream>
#include <vector>

#include "report/model/fleet.h"
#include "report/model/run_report.h"

namespace dlrate::report {

// The records of writeJsonLines as CSV, transfers first, with a "type" column; every field of
// either record is a column. A text cell that a spreadsheet would take for a formula starts
// with a quote.
void writeCsv(std::ostream& out, const std::vector<RunReport>& runs);
// Of merged hosts: the host and fleet records, then a row per URL with a status and a rate
// column per host.
void writeCsv(std::ostream& out, const Fleet& fleet);

} // namespace dlrate::report
