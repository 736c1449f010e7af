#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lines/escaped_text.h"
#include "report/model/fleet.h"
#include "report/model/run_report.h"

namespace dlrate::report {

// The order of the table's transfer rows: by index; by rate, slowest first; by time to first
// byte, slowest first. Transfers without the figure come last, by index.
enum class SortOrder { Index, Rate, Ttfb };

// An aligned table per run: one row per transfer (with the phases' durations when the run is an
// events file) and a total row, then the run's counts and the spread of its figures. `colour`
// marks the status.
void writeTable(std::ostream& out, const std::vector<RunReport>& runs, bool colour,
                SortOrder order = SortOrder::Index);
// Of merged hosts: a table of the hosts (each run's figures and its part of the overlap) with
// the fleet's total, the overlap, then one row per URL with each host's rate side by side.
void writeTable(std::ostream& out, const Fleet& fleet);

// The cells the fleet's tables share with the page.
// A host's cell in a URL's row: the transfer's rate in Mbit/s, else what became of it ("error",
// "unfinished"), "-" where the host did not fetch the URL.
std::string urlCellText(const TransferReport* t);
// A URL row's URL as the tables show it, with "(#2)" after a URL's second fetch.
std::string urlShown(const UrlRow& row);

} // namespace dlrate::report
