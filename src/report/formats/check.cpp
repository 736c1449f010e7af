/*
 * Tells whether a run went wrong and why. checkFailure joins all the causes into one text, and
 * checkFailedTransfers names the transfers behind them. The list can be empty while the text is
 * not, as when every transfer is done but the run was stopped.
 */
#include "report/formats/check.h"

#include <algorithm>

#include "lines/escaped_text.h"
#include "report/figures/summary.h"

namespace dlrate::report {

std::string checkFailure(const RunReport& run) {
    RunSummary s = summarise(run);
    // summarise counts these among the failed, so they are taken out again below: 3 failed of 5, 1
    // of them interrupted, gives "2 of 5 failed, 1 of 5 interrupted".
    auto interrupted = size_t(
        std::count_if(run.transfers.begin(), run.transfers.end(), [](const TransferReport& t) {
            return t.status == TransferReport::Status::Interrupted;
        }));
    std::string why;
    auto add = [&](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    auto of = [&](size_t n) { return std::to_string(n) + " of " + std::to_string(s.transfers); };
    if (s.failed > interrupted) add(of(s.failed - interrupted) + " failed");
    if (interrupted) add(of(interrupted) + " interrupted");
    if (s.unfinished) add(of(s.unfinished) + " unfinished");
    // A probe whose list came out empty measured nothing: that is no success to report.
    if (s.transfers == 0) add("no transfers");
    // At most one of these is added; a named status goes before the general "did not finish".
    if (run.finishStatus == "stopped")
        add("the run was stopped");
    else if (run.finishStatus == "interrupted")
        add("the run was interrupted");
    else if (!run.finished)
        add("the run did not finish");
    return why;
}

std::vector<std::string> checkFailedTransfers(const RunReport& run, size_t most) {
    std::vector<std::string> lines;
    size_t failed = 0;
    for (const auto& t : run.transfers) {
        if (t.status == TransferReport::Status::Done) continue;
        // Counting goes on past the limit so that the last line can give the rest: 12 failures
        // with a limit of 10 make 10 lines and "and 2 more".
        if (failed++ >= most) continue;
        std::string reason = t.error.empty() ? statusName(t.status) : escapedText(t.error);
        std::string line = "#" + std::to_string(t.index);
        if (!t.url.empty()) line.append(" ").append(escapedText(t.url));
        lines.push_back(line.append(": ").append(reason));
    }
    if (failed > most) lines.push_back("and " + std::to_string(failed - most) + " more");
    return lines;
}

} // namespace dlrate::report
