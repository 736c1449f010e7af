/*
 * Builds the field lists that JSON Lines and CSV have in common, and the pieces that write them in
 * either format. Input text is escaped as the fields are built, and a missing figure becomes null,
 * which CSV shows as an empty cell. JSON goes through object and jsonLine. CSV first needs
 * csvColumns over the records to be written, because csvRow places values by column name and drops
 * a field whose name is not among the columns.
 */
#include "report/formats/records.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "lines/escaped_text.h"
#include "report/figures/figure_table.h"
#include "report/figures/summary.h"
#include "report/formats/numbers.h"
#include "report/formats/table.h"

namespace dlrate::report {
namespace {

std::string csvCell(const Json& v) {
    // Tested first, since dump would write the word null into the cell.
    if (v.is_null()) return "";
    if (v.is_string()) return csvText(v.get<std::string>());
    // Numbers and booleans keep their JSON spelling, so both formats show the same digits. They
    // bypass csvText, so a negative number gets no quote in front.
    return v.dump();
}

} // namespace

Json jsonCount(double bytes) {
    // Both limits are powers of two and so exact as doubles. The largest uint64_t is not: it would
    // round up to 2^64, and casting that is undefined, hence the strict comparison at the top.
    // -2^63 itself fits, so the lower limit is inclusive.
    const double twoTo63 = 9223372036854775808.0, twoTo64 = 18446744073709551616.0;
    // Rounding comes before the range tests, so -0.4 becomes a negative zero, passes as not below
    // zero and is written as 0.
    double whole = std::round(bytes);
    if (whole >= 0 && whole < twoTo64) return static_cast<uint64_t>(whole);
    if (whole < 0 && whole >= -twoTo63) return static_cast<int64_t>(whole);
    // Reached by counts beyond 64 bits, and by NaN, which fails every comparison above.
    return bytes;
}

Json orNull(const std::string& text) { return text.empty() ? Json() : Json(escapedText(text)); }

Json decimalOrNull(const std::optional<double>& v, unsigned decimals) {
    return v ? decimalJson(*v, decimals) : Json();
}

// Text from the input is in the escaped form by now, so it is valid UTF-8 and dump's strict
// check would pass; should raw text ever reach a record, a replacement character beats an abort.
std::string jsonLine(const Json& record) {
    // An indent of -1 keeps the record on one line, and dump escapes line feeds within strings, so
    // the one added here is the line's only one. Text beyond ASCII is written as it is.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json object(const Fields& fields) {
    // Starts as an empty object, because a default Json would stay null for an empty field list.
    Json j = Json::object();
    // Names must differ within a record, as a repeated one overwrites the value before it. This
    // Json type sorts its keys, so the order of the fields matters to CSV alone.
    for (const auto& [name, value] : fields) j[name] = value;
    return j;
}

// Text is given in the escaped form, so a control byte cannot start it; but a spreadsheet takes
// a cell that starts with "=", "+", "-" or "@" for a formula, so such text gets a quote first.
std::string csvText(std::string s) {
    // Done before the quoting test, so the added quote lands inside the cell's double quotes:
    // =A1,B1 becomes "'=A1,B1".
    if (!s.empty() && std::string_view("=+-@\t\r").find(s[0]) != std::string_view::npos)
        s.insert(0, 1, '\'');
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        // A double quote within a quoted cell is written twice: 5" pipe becomes "5"" pipe".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> csvColumns(const std::vector<Fields>& records) {
    std::vector<std::string> columns;
    // Records of different kinds can be mixed: names already seen keep their place and new ones go
    // to the end, so {type, run} and then {type, host} give type, run, host.
    for (const Fields& fields : records)
        for (const auto& [name, value] : fields)
            if (std::find(columns.begin(), columns.end(), name) == columns.end())
                columns.push_back(name);
    return columns;
}

std::string csvHeader(const std::vector<std::string>& columns) {
    std::string line;
    for (size_t c = 0; c < columns.size(); c++) line += (c ? "," : "") + csvText(columns[c]);
    return line + "\n";
}

std::string csvRow(const std::vector<std::string>& columns, const Fields& fields) {
    // Holds views of the names and pointers to the values in `fields`, so nothing is copied; it
    // must not outlive the call.
    std::unordered_map<std::string_view, const Json*> byName;
    for (const auto& [name, value] : fields) byName.emplace(name, &value);
    std::string line;
    for (size_t c = 0; c < columns.size(); c++) {
        if (c) line += ',';
        auto at = byName.find(columns[c]);
        // A column the record lacks still gets its comma, which keeps later cells under their
        // headers.
        if (at != byName.end()) line += csvCell(*at->second);
    }
    return line + "\n";
}

Fields transferFields(const RunReport& run, const TransferReport& t) {
    Fields fields = {{"type", "transfer"}, {"run", escapedText(run.name)}};
    // `shown` is a set of flags, and rows without InRecords are passed over. A figure the transfer
    // lacks is not skipped here, so the field list has the same names for every transfer.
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
    // A figure without a spread still adds all its fields, as nulls, so run records have the same
    // columns. The values are read by the index of spreadPoints and must be in that order.
    for (const SpreadFigure& f : spreadFigures()) {
        auto spread = f.get(s);
        for (size_t i = 0; i < spreadPoints.size(); i++)
            fields.emplace_back(std::string(f.key) + "_" + std::string(spreadPoints[i]),
                                spread ? spread->first[i] : Json());
    }
    return fields;
}

Fields hostFields(const HostFigures& h, const Fleet& fleet) {
    const RunSummary& s = h.summary;
    // A host without a window gets null times. The overlap bytes depend on the fleet's overlap
    // instead, so that no common time gives null and not a 0 that looks measured.
    return {
        {"type", "host"},
        {"host", escapedText(h.host)},
        {"run", escapedText(h.run->name)},
        {"transfers", s.transfers},
        {"ok", s.ok},
        {"failed", s.failed},
        {"unfinished", s.unfinished},
        {"bytes", jsonCount(s.bytes)},
        {"start_unix_ns", h.window ? Json(h.window->from) : Json()},
        {"end_unix_ns", h.window ? Json(h.window->to) : Json()},
        {"span_seconds", h.window ? decimalJson(h.window->seconds(), 9) : Json()},
        {"rate_bps", orNull(h.rateBps())},
        {"overlap_bytes", fleet.overlap ? jsonCount(h.overlapBytes) : Json()},
        {"overlap_rate_bps", orNull(h.overlapRateBps(fleet.overlap))},
    };
}

Fields fleetFields(const Fleet& fleet) {
    const auto& o = fleet.overlap;
    return {
        {"type", "fleet"},
        {"hosts", fleet.hosts.size()},
        {"transfers", fleet.transfers},
        {"ok", fleet.ok},
        {"failed", fleet.failed},
        {"unfinished", fleet.unfinished},
        {"bytes", jsonCount(fleet.bytes)},
        {"overlap_start_unix_ns", o ? Json(o->from) : Json()},
        {"overlap_end_unix_ns", o ? Json(o->to) : Json()},
        {"overlap_seconds", o ? decimalJson(o->seconds(), 9) : Json()},
        {"overlap_bytes", o ? jsonCount(fleet.overlapBytes) : Json()},
        {"overlap_rate_bps", orNull(fleet.overlapRateBps())},
    };
}

// A URL's CSV row: a status and a rate column per host.
Fields urlFields(const UrlRow& row, const Fleet& fleet) {
    Fields fields = {
        {"type", "url"}, {"url", escapedText(row.url)}, {"occurrence", row.occurrence}};
    // `byHost` runs parallel to `fleet.hosts`, with a null pointer where a host has no such
    // transfer. Both columns are added even then, so the rows of a fleet share one header.
    for (size_t i = 0; i < fleet.hosts.size(); i++) {
        const TransferReport* t = row.byHost[i];
        std::string host = escapedText(fleet.hosts[i].host);
        fields.emplace_back(host + " status", t ? Json(statusName(t->status)) : Json());
        fields.emplace_back(host + " rate_bps", t ? orNull(t->rateBps) : Json());
    }
    return fields;
}

Json urlRecord(const UrlRow& row, const Fleet& fleet) {
    Json hosts = Json::array();
    for (size_t i = 0; i < fleet.hosts.size(); i++) {
        const TransferReport* t = row.byHost[i];
        // A braced pair that starts with a string makes nlohmann build an object here, not an
        // array.
        Json entry = {{"host", escapedText(fleet.hosts[i].host)}};
        entry["status"] = t ? Json(statusName(t->status)) : Json();
        entry["rate_bps"] = t ? orNull(t->rateBps) : Json();
        entry["seconds"] = t ? decimalOrNull(t->seconds, 9) : Json();
        entry["bytes"] = t ? jsonCount(t->bytes) : Json();
        // Hosts without the transfer are added too, with nulls, so positions in the array match
        // `fleet.hosts`.
        hosts.push_back(std::move(entry));
    }
    return object({{"type", "url"},
                   {"url", escapedText(row.url)},
                   {"occurrence", row.occurrence},
                   {"hosts", std::move(hosts)}});
}

} // namespace dlrate::report
