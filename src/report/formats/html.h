#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "report/model/fleet.h"
#include "report/model/run_report.h"

namespace dlrate::report {

// The page lists at most this many transfers per run in its table, the slowest: it stays small
// and quick to open however many transfers a run has.
constexpr size_t htmlTableRows = 200;

// One self-contained page: per run a summary, SVG charts of the throughput of all transfers
// together, of their rates and phases and of the slowest ones' rates over time, and the table,
// slowest first.
void writeHtml(std::ostream& out, const std::vector<RunReport>& runs);
// Of merged hosts: the hosts with their figures and the overlap, each host's throughput on the
// common clock, the URLs' rates per host side by side, then each host's run as writeHtml shows
// it.
void writeHtml(std::ostream& out, const Fleet& fleet);

} // namespace dlrate::report
