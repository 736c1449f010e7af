// The JSON Lines and CSV records: one per transfer and one per run, the same fields in both.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/numbers.h"
#include "report/summary.h"
#include "report/writers.h"

namespace dlrate::report {
namespace {

using Json = nlohmann::json;
using Fields = std::vector<std::pair<std::string, Json>>;

// A byte count as a JSON integer while it is a whole number that fits 64 bits (signed below zero,
// unsigned above: dlrate's notation reaches 18 EB), otherwise as a double.
Json jsonCount(double bytes) {
    const double twoTo63 = 9223372036854775808.0, twoTo64 = 18446744073709551616.0;
    double whole = std::round(bytes);
    if (whole >= 0 && whole < twoTo64) return static_cast<uint64_t>(whole);
    if (whole < 0 && whole >= -twoTo63) return static_cast<int64_t>(whole);
    return bytes;
}

template <typename T> Json orNull(const std::optional<T>& v) { return v ? Json(*v) : Json(); }

Json orNull(const std::string& text) { return text.empty() ? Json() : Json(escapedText(text)); }

Json decimalOrNull(const std::optional<double>& v, unsigned decimals) {
    return v ? decimalJson(*v, decimals) : Json();
}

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
        {"peak_mbps", decimalOrNull(t.peakMbps(), 6)},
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

// Text from the input is in the escaped form by now, so it is valid UTF-8 and dump's strict
// check would pass; should raw text ever reach a record, a replacement character beats an abort.
std::string jsonLine(const Json& record) {
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json object(const Fields& fields) {
    Json j = Json::object();
    for (const auto& [name, value] : fields) j[name] = value;
    return j;
}

// Text is given in the escaped form, so a control byte cannot start it; but a spreadsheet takes
// a cell that starts with "=", "+", "-" or "@" for a formula, so such text gets a quote first.
std::string csvText(std::string s) {
    if (!s.empty() && std::string_view("=+-@\t\r").find(s[0]) != std::string_view::npos)
        s.insert(0, 1, '\'');
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csvCell(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return csvText(v.get<std::string>());
    return v.dump();
}

// Every field of either record, transfers' first, each once.
std::vector<std::string> csvColumns() {
    RunReport run;
    std::vector<std::string> columns;
    for (const Fields& fields : {transferFields(run, TransferReport{}), runFields(run)})
        for (const auto& [name, value] : fields)
            if (std::find(columns.begin(), columns.end(), name) == columns.end())
                columns.push_back(name);
    return columns;
}

std::string csvRow(const std::vector<std::string>& columns, const Fields& fields) {
    std::unordered_map<std::string_view, const Json*> byName;
    for (const auto& [name, value] : fields) byName.emplace(name, &value);
    std::string line;
    for (size_t c = 0; c < columns.size(); c++) {
        if (c) line += ',';
        auto at = byName.find(columns[c]);
        if (at != byName.end()) line += csvCell(*at->second);
    }
    return line + "\n";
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
    auto columns = csvColumns();
    for (size_t c = 0; c < columns.size(); c++) out << (c ? "," : "") << columns[c];
    out << "\n";
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) out << csvRow(columns, transferFields(run, t));
        out << csvRow(columns, runFields(run));
    }
}

} // namespace dlrate::report
