// The JSON Lines and CSV records: one per transfer and one per run, the same fields in both.
#include <algorithm>
#include <string>
#include <vector>

#include "report/figure_table.h"
#include "report/numbers.h"
#include "report/record_fields.h"
#include "report/run_figures.h"
#include "report/summary.h"
#include "report/writers.h"

namespace dlrate::report {
namespace {

// The figures are chosen by their InRecords flag, not by whether this transfer has a value, so the
// field names are the same for every transfer. The CSV header depends on that.
Fields transferFields(const RunReport& run, const TransferReport& t) {
    Fields fields = {{"type", "transfer"}, {"run", escapedText(run.name)}};
    for (const TransferFigure& f : transferFigures())
        if (f.shown & InRecords) fields.emplace_back(f.key, recordValue(f, f.get(run, t)));
    return fields;
}

Fields runFields(const RunReport& run) {
    RunSummary s = summarise(run);
    Fields fields = {
        {"type", "run"},
        {"run", escapedText(run.name)},
        {"host", orNull(run.host)},
        {"transfers", s.transfers},
        {"ok", s.ok},
        {"failed", s.failed},
        {"unfinished", s.unfinished},
        {"bytes", jsonCount(s.bytes)},
        {"span_seconds", decimalJson(s.spanSeconds, 9)},
        {"aggregate_mbps", decimalOrNull(s.aggregateMbps, 6)},
        {"finished", run.finished},
        {"finish_status", orNull(run.finishStatus)},
        {"exit_status", orNull(run.exitStatus)},
        {"start_unix_ns", orNull(run.startWallNs)},
        {"finish_unix_ns", orNull(run.finishWallNs)},
    };
    // Each spread figure gives one field per spread point, named key_point. Without a spread the
    // fields are still added, as nulls, so that the names do not vary from run to run.
    for (const SpreadFigure& f : spreadFigures()) {
        auto spread = f.get(s);
        for (size_t i = 0; i < spreadPoints.size(); i++)
            fields.emplace_back(std::string(f.key) + "_" + std::string(spreadPoints[i]),
                                spread ? spread->first[i] : Json());
    }
    return fields;
}

} // namespace

void writeJsonLines(std::ostream& out, const std::vector<RunReport>& runs) {
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) {
            Json record = object(transferFields(run, t));
            // Progress is added to the JSON object here and not in transferFields, which keeps it
            // from becoming a CSV column. A transfer without progress gets an empty array.
            record["progress"] = Json::array();
            for (const auto& [second, bytes] : t.progress)
                record["progress"].push_back({second, jsonCount(bytes)});
            out << jsonLine(record);
        }
        // The run's own record follows those of its transfers.
        out << jsonLine(object(runFields(run)));
    }
}

void writeCsv(std::ostream& out, const std::vector<RunReport>& runs) {
    // Every field of either record, transfers' first.
    RunReport run;
    // An empty run and an empty transfer are enough to learn the columns, as the field names do
    // not depend on the data; the header is therefore written even when there are no runs. Names
    // both records have, such as type and run, become one column.
    auto columns = csvColumns({transferFields(run, TransferReport{}), runFields(run)});
    out << csvHeader(columns);
    for (const auto& run : runs) {
        // Both kinds of row share the header: csvRow leaves the cells of the other kind's fields
        // empty, and the type column tells the rows apart.
        for (const auto& t : run.transfers) out << csvRow(columns, transferFields(run, t));
        out << csvRow(columns, runFields(run));
    }
}

} // namespace dlrate::report
