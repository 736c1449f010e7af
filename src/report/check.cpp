/*
 * Builds one comma-separated line of what went wrong in a run, such as "2 of 10 failed, the run
 * was stopped"; an empty result means none of these conditions held.
 */
#include "report/check.h"

#include "report/summary.h"

namespace dlrate::report {

std::string checkFailure(const RunReport& run) {
    RunSummary s = summarise(run);
    std::string why;
    auto add = [&](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    if (s.failed) add(std::to_string(s.failed) + " of " + std::to_string(s.transfers) + " failed");
    if (s.unfinished)
        add(std::to_string(s.unfinished) + " of " + std::to_string(s.transfers) + " unfinished");
    // A stopped run gets only this wording, even when finished is false too.
    if (run.finishStatus == "stopped")
        add("the run was stopped");
    else if (!run.finished)
        add("the run did not finish");
    return why;
}

} // namespace dlrate::report
