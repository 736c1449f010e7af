#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/model/run_report.h"

namespace dlrate::report {

// What `--check` finds wrong with a run: transfers that failed or never ended, and a run that
// did not finish ("Download Finished" missing from a capture; no finish event, or one that says
// "stopped", in an events file). Empty when nothing is wrong.
std::string checkFailure(const RunReport& run);

// The transfers behind a failed check, one line each in index order: "#3 URL: reason" (the end's
// error text, else what became of the transfer: "error", "unfinished", "interrupted"). At most
// `most` of them, then "and N more".
std::vector<std::string> checkFailedTransfers(const RunReport& run, size_t most = 10);

} // namespace dlrate::report
