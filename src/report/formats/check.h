#pragma once

#include <string>

#include "report/model/run_report.h"

namespace dlrate::report {

// What `--check` finds wrong with a run: transfers that failed or never ended, and a run that
// did not finish ("Download Finished" missing from a capture; no finish event, or one that says
// "stopped", in an events file). Empty when nothing is wrong.
std::string checkFailure(const RunReport& run);

} // namespace dlrate::report
