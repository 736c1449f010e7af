// The JSON Lines and CSV records: one per transfer and one per run, the same fields in both.
#include <algorithm>
#include <string>
#include <vector>

#include "report/numbers.h"
#include "report/record_fields.h"
#include "report/run_figures.h"
#include "report/summary.h"
#include "report/writers.h"

namespace dlrate::report {
namespace {

Fields transferFields(const RunReport& run, const TransferReport& t) {
    return {
        {"type", "transfer"},
        {"run", escapedText(run.name)},
        {"index", t.index},
        {"url", escapedText(t.url)},
        {"status", statusName(t.status)},
        {"bytes", jsonCount(t.bytes)},
        {"seconds", decimalOrNull(t.seconds, 9)},
        {"average_mbps", decimalOrNull(t.averageMbps, 6)},
        {"peak_mbps", decimalOrNull(peakMbps(t, !run.fromEvents), 6)},
        {"rate_bps", orNull(t.rateBps)},
        {"outcome", orNull(t.outcome)},
        {"error", orNull(t.error)},
        {"http_status", orNull(t.httpStatus)},
        {"wire_bytes", orNull(t.wireBytes)},
        {"elapsed_ns", orNull(t.elapsedNs)},
        {"lookup_ns", orNull(t.phases.lookupDuration())},
        {"connect_ns", orNull(t.phases.connectDuration())},
        {"tls_ns", orNull(t.phases.tlsDuration())},
        {"ttfb_ns", orNull(t.phases.ttfb)},
        {"remote", orNull(t.remote)},
        {"http", orNull(t.httpVersion)},
        {"tls", orNull(t.tlsVersion)},
        {"start_unix_ns", orNull(t.startWallNs)},
        {"head_unix_ns", orNull(t.headWallNs)},
        {"end_unix_ns", orNull(t.endWallNs)},
    };
}

template <typename T>
void addSpread(Fields& fields, const std::string& name, const std::optional<Spread<T>>& s) {
    fields.emplace_back(name + "_min", s ? Json(s->min) : Json());
    fields.emplace_back(name + "_p50", s ? Json(s->p50) : Json());
    fields.emplace_back(name + "_p90", s ? Json(s->p90) : Json());
    fields.emplace_back(name + "_p99", s ? Json(s->p99) : Json());
    fields.emplace_back(name + "_max", s ? Json(s->max) : Json());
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
    addSpread(fields, "rate_bps", s.rateBps);
    addSpread(fields, "ttfb_ns", s.ttfbNs);
    addSpread(fields, "connect_ns", s.connectNs);
    addSpread(fields, "tls_ns", s.tlsNs);
    return fields;
}

} // namespace

void writeJsonLines(std::ostream& out, const std::vector<RunReport>& runs) {
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) {
            Json record = object(transferFields(run, t));
            record["progress"] = Json::array();
            for (const auto& [second, bytes] : t.progress)
                record["progress"].push_back({second, jsonCount(bytes)});
            out << jsonLine(record);
        }
        out << jsonLine(object(runFields(run)));
    }
}

void writeCsv(std::ostream& out, const std::vector<RunReport>& runs) {
    // Every field of either record, transfers' first.
    RunReport run;
    auto columns = csvColumns({transferFields(run, TransferReport{}), runFields(run)});
    out << csvHeader(columns);
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) out << csvRow(columns, transferFields(run, t));
        out << csvRow(columns, runFields(run));
    }
}

} // namespace dlrate::report
