#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "report/model/run_report.h"

namespace dlrate::report {

// One run as node_exporter's textfile collector reads it: the text exposition format 0.0.4,
// gauges only, no timestamps (node_exporter skips a file that has them), every value a plain
// decimal. Transfers are labelled by `url`, and by `index` too where the run measured a URL more
// than once; no host label: the scrape gives it.
void writePrometheus(std::ostream& out, const RunReport& run);

// A label value as the format writes it between its double quotes: backslash, double quote and
// line feed escaped.
std::string promLabelValue(std::string_view text);

} // namespace dlrate::report
