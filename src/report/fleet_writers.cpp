/*
 * Writes a merged fleet as an aligned table, as JSON Lines or as CSV. The field builders turn a
 * host, the fleet or a URL row into named values; the JSON writer prints these as objects, and the
 * CSV writer sets them under one shared list of columns. The table formats its own cells instead,
 * with "-" where the records have null. Throughout, a URL row's byHost runs parallel to
 * fleet.hosts, so an index into one serves for the other.
 */
#include "report/fleet_writers.h"

#include <string>
#include <vector>

#include "lines/escaped_text.h"
#include "report/aligned_table.h"
#include "report/numbers.h"
#include "report/record_fields.h"
#include "report/run_figures.h"
#include "report/summary.h"

namespace dlrate::report {
namespace {

// Reads h.run->name, so `run` must point to a report even for a blank host. Without an overlap,
// overlap_bytes is null rather than 0, which tells it from a host that received nothing during
// one.
Fields hostFields(const HostFigures& h, const Fleet& fleet) {
    const RunSummary& s = h.summary;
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

// Fields named as in hostFields, such as "bytes" and "overlap_bytes", share its CSV columns;
// renaming one in only one place would split the column in two.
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
    // These three fields come first, so the columns that vary with the hosts stand at the end.
    Fields fields = {
        {"type", "url"}, {"url", escapedText(row.url)}, {"occurrence", row.occurrence}};
    for (size_t i = 0; i < fleet.hosts.size(); i++) {
        // Null where this host did not fetch the URL; both of its cells are then null, but the
        // columns are still there.
        const TransferReport* t = row.byHost[i];
        std::string host = escapedText(fleet.hosts[i].host);
        fields.emplace_back(host + " status", t ? Json(statusName(t->status)) : Json());
        fields.emplace_back(host + " rate_bps", t ? orNull(t->rateBps) : Json());
    }
    return fields;
}

// The JSON form of a URL row nests the hosts in an array, where urlFields spreads them over
// columns. Each host has an entry with the same five keys, null where it did not fetch the URL.
Json urlRecord(const UrlRow& row, const Fleet& fleet) {
    Json hosts = Json::array();
    for (size_t i = 0; i < fleet.hosts.size(); i++) {
        const TransferReport* t = row.byHost[i];
        Json entry = {{"host", escapedText(fleet.hosts[i].host)}};
        entry["status"] = t ? Json(statusName(t->status)) : Json();
        entry["rate_bps"] = t ? orNull(t->rateBps) : Json();
        entry["seconds"] = t ? decimalOrNull(t->seconds, 9) : Json();
        entry["bytes"] = t ? jsonCount(t->bytes) : Json();
        hosts.push_back(std::move(entry));
    }
    return object({{"type", "url"},
                   {"url", escapedText(row.url)},
                   {"occurrence", row.occurrence},
                   {"hosts", std::move(hosts)}});
}

} // namespace

std::string urlShown(const UrlRow& row) {
    std::string url = escapedText(row.url);
    return row.occurrence > 1 ? url + " (#" + std::to_string(row.occurrence) + ")" : url;
}

std::string mbpsText(const std::optional<uint64_t>& bps) {
    return bps ? fixedText(double(*bps) / 1e6, 2) : "-";
}

// "-" also stands for a finished transfer that has no rate, so it does not by itself mean that the
// host skipped the URL.
std::string urlCellText(const TransferReport* t) {
    if (t == nullptr) return "-";
    if (t->status != TransferReport::Status::Done) return statusName(t->status);
    auto rate = rateMbps(*t);
    return rate ? fixedText(*rate, 2) : "-";
}

void writeFleetTable(std::ostream& out, const Fleet& fleet) {
    std::vector<std::vector<std::string>> rows = {{"host", "transfers", "start s", "span s",
                                                   "bytes", "Mbit/s", "overlap bytes",
                                                   "overlap Mbit/s", "run"}};
    for (const auto& h : fleet.hosts) {
        // Seconds from the start of fleet.whole, which puts all hosts on one clock. It
        // dereferences fleet.whole, so it is called only for a host that has a window.
        auto offset = [&](int64_t at) {
            return fixedText(WallWindow{fleet.whole->from, at}.seconds(), 3);
        };
        rows.push_back({escapedText(h.host), doneText(h.summary.ok, h.summary.transfers),
                        h.window ? offset(h.window->from) : "-",
                        h.window ? fixedText(h.window->seconds(), 3) : "-",
                        fixedText(h.summary.bytes, 0), mbpsText(h.rateBps()),
                        fleet.overlap ? fixedText(h.overlapBytes, 0) : "-",
                        mbpsText(h.overlapRateBps(fleet.overlap)), escapedText(h.run->name)});
    }
    // The blank cells for start, span and rate keep the overlap figures under their headings: this
    // row needs the same nine cells as the first.
    rows.push_back({"together", doneText(fleet.ok, fleet.transfers), "", "",
                    fixedText(fleet.bytes, 0), "",
                    fleet.overlap ? fixedText(fleet.overlapBytes, 0) : "-",
                    mbpsText(fleet.overlapRateBps()), ""});
    // The host, the "3/4 done" text and the run name, in columns 0, 1 and 8, go to the left; the
    // figures between them go to the right.
    writeAligned(out, rows, {0, 1, rows[0].size() - 1}, false);
    if (fleet.overlap)
        out << "overlap: " << fixedText(fleet.overlap->seconds(), 3)
            << " s in which every host was measuring, from "
            << fixedText(WallWindow{fleet.whole->from, fleet.overlap->from}.seconds(), 3)
            << " s (unix time " << secondsText(fleet.overlap->from) << ")\n";
    else
        out << "overlap: none (the hosts were not all measuring at one time)\n";

    out << "\nMbit/s per URL and host\n";
    // Starts with one empty row, which becomes the heading. With two hosts, columns 0 and 1 hold
    // rates and column 2 the URL, which is why fleet.hosts.size() is the text column below.
    std::vector<std::vector<std::string>> urlRows(1);
    for (const auto& h : fleet.hosts) urlRows[0].push_back(escapedText(h.host));
    urlRows[0].emplace_back("url");
    for (const auto& row : fleet.urls) {
        urlRows.emplace_back();
        for (const TransferReport* t : row.byHost) urlRows.back().push_back(urlCellText(t));
        urlRows.back().push_back(urlShown(row));
    }
    writeAligned(out, urlRows, {fleet.hosts.size()}, false);
}

void writeFleetJsonLines(std::ostream& out, const Fleet& fleet) {
    for (const auto& h : fleet.hosts) out << jsonLine(object(hostFields(h, fleet)));
    out << jsonLine(object(fleetFields(fleet)));
    for (const auto& row : fleet.urls) out << jsonLine(urlRecord(row, fleet));
}

void writeFleetCsv(std::ostream& out, const Fleet& fleet) {
    // The host record's columns, the fleet record's that it lacks, then the URL rows' own.
    HostFigures none;
    RunReport noRun;
    // hostFields follows this pointer, so the blank host borrows an empty report that lives as
    // long as the function.
    none.run = &noRun;
    // One null per host, because urlFields indexes byHost for every host in the fleet.
    UrlRow noUrl{"", 1, std::vector<const TransferReport*>(fleet.hosts.size(), nullptr)};
    // The header goes out before any row, so the columns are taken from blank records: the field
    // names depend on the fleet's hosts, not on a record's values.
    auto columns =
        csvColumns({hostFields(none, fleet), fleetFields(fleet), urlFields(noUrl, fleet)});
    out << csvHeader(columns);
    for (const auto& h : fleet.hosts) out << csvRow(columns, hostFields(h, fleet));
    out << csvRow(columns, fleetFields(fleet));
    for (const auto& row : fleet.urls) out << csvRow(columns, urlFields(row, fleet));
}

} // namespace dlrate::report
