/*
 * Holds two constant tables, one row per figure of a transfer and one per spread of a run, and the
 * helpers that pick rows and turn their values into output. A row's getter gives a Json, which
 * cellText writes for a shown column and recordValue for a record. Null stands for a missing value
 * all the way, so a getter needs no text of its own for it. A row with an empty key has no record
 * field, and a label such as "status" or "time s" has two rows where table and page take different
 * values.
 */
#include "report/figures/figure_table.h"

#include <algorithm>
#include <cstdlib>

#include "lines/escaped_text.h"
#include "report/figures/run_figures.h"
#include "report/formats/numbers.h"
#include "report/formats/records.h"

namespace dlrate::report {
namespace {

using Status = TransferReport::Status;

// A missing value becomes JSON null, while a present zero stays a zero, so the two remain distinct
// in every output.
template <typename T> Json orNullJson(const std::optional<T>& v) { return v ? Json(*v) : Json(); }

// Shared by the rows that have nothing to add up; their cell of the total row stays blank.
std::string noTotal(const RunReport&, const RunSummary&) { return ""; }

// The body's own rate on the wire: what the server sent (before decoding) over the body's time,
// beside a transfer's known average.
Json wireMbps(const RunReport&, const TransferReport& t) {
    // The test of the time also keeps the division below from a zero or negative divisor. A
    // present wire count of 0 passes and gives a rate of 0, not null.
    if (!t.rateBps || !t.wireBytes || !t.elapsedNs || *t.elapsedNs <= 0) return nullptr;
    // Bytes to bits, over seconds, then to millions: 2,500,000 bytes in 2,000,000,000 ns are
    // 20,000,000 bits in 2 s, which gives 10.
    return double(*t.wireBytes) * 8 / (double(*t.elapsedNs) / 1e9) / 1e6;
}

// The protocol the transfer's request went on ("1.1", "2", "3"), where the run says.
Json httpVersion(const RunReport&, const TransferReport& t) { return orNull(t.httpVersion); }

// clang-format off
const std::vector<TransferFigure> rows = {
    {"index", "#", Needs::Always, InTable | InPage | InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return Json(t.index); },
     [](const RunReport&, const RunSummary&) -> std::string { return "total"; }},
    {"url", "url", Needs::Always, InTable | InPage | InRecords | TextColumn, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return Json(escapedText(t.url)); },
     [](const RunReport& run, const RunSummary&) -> std::string {
         // The total row has no URL, so its cell tells how the run ended. A finished run leaves it
         // blank whatever finishStatus holds.
         return run.finished ? "" : run.finishStatus == "stopped" ? "(run stopped)" : "(run did not finish)";
     }},
    {"status", "status", Needs::Always, InTable | InRecords | TextColumn, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return Json(statusName(t.status)); },
     [](const RunReport&, const RunSummary& s) { return doneText(s.ok, s.transfers); }},
    // The page names the end's class where the run has one ("body_failed" says more than "error").
    {"", "status", Needs::Always, InPage, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) {
         // Falls back to the plain status for a run without outcomes, so this cell is text and
         // never null.
         return Json(t.outcome.empty() ? std::string(statusName(t.status)) : escapedText(t.outcome));
     }, noTotal},
    {"", "HTTP", Needs::Phases, InPage, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.httpStatus); }, noTotal},
    {"", "protocol", Needs::Multiplexing, InTable | InPage | TextColumn, 1, 0, 0, RecordForm::AsIs, 0,
     httpVersion, noTotal},
    {"bytes", "bytes", Needs::Always, InTable | InPage | InRecords, 1, 0, 0, RecordForm::Count, 0,
     [](const RunReport&, const TransferReport& t) { return Json(t.bytes); },
     [](const RunReport&, const RunSummary& s) { return fixedText(s.bytes, 0); }},
    {"seconds", "time s", Needs::Always, InTable | InRecords, 1, 3, 3, RecordForm::Decimal, 9,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.seconds); },
     [](const RunReport&, const RunSummary& s) { return fixedText(s.spanSeconds, 3); }},
    // The page gives a failed transfer's body time too, where the run has it.
    {"", "time s", Needs::Always, InPage, 1, 3, 3, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) {
         // Converted here because the row's divisor is 1: 1,500,000,000 ns becomes 1.5 and shows
         // as 1.500. The other source, t.seconds, is in seconds already.
         return t.elapsedNs ? Json(double(*t.elapsedNs) / 1e9) : orNullJson(t.seconds);
     }, noTotal},
    {"average_mbps", "avg Mbit/s", Needs::Always, InTable | InPage | InRecords, 1, 2, 2, RecordForm::Decimal, 6,
     [](const RunReport&, const TransferReport& t) { return orNullJson(rateMbps(t)); },
     [](const RunReport&, const RunSummary& s) { return optionalFixed(s.aggregateMbps, 2); }},
    {"", "wire Mbit/s", Needs::DecodedBodies, InTable | InPage, 1, 2, 2, RecordForm::AsIs, 0, wireMbps, noTotal},
    {"peak_mbps", "peak Mbit/s", Needs::Always, InTable | InPage | InRecords, 1, 2, 2, RecordForm::Decimal, 6,
     [](const RunReport& run, const TransferReport& t) { return orNullJson(peakMbps(t, !run.exactBytes)); },
     noTotal},
    {"rate_bps", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.rateBps); }, noTotal},
    {"outcome", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNull(t.outcome); }, noTotal},
    {"error", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNull(t.error); }, noTotal},
    {"http_status", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.httpStatus); }, noTotal},
    {"wire_bytes", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.wireBytes); }, noTotal},
    {"elapsed_ns", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.elapsedNs); }, noTotal},
    {"lookup_ns", "lookup ms", Needs::Phases, InTable | InPage | InRecords, 1e6, 3, 1, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.phases.lookupDuration()); }, noTotal},
    {"connect_ns", "connect ms", Needs::Phases, InTable | InPage | InRecords, 1e6, 3, 1, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.phases.connectDuration()); }, noTotal},
    {"tls_ns", "TLS ms", Needs::Phases, InTable | InPage | InRecords, 1e6, 3, 1, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.phases.tlsDuration()); }, noTotal},
    {"ttfb_ns", "TTFB ms", Needs::Phases, InTable | InPage | InRecords, 1e6, 3, 1, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.phases.ttfb); }, noTotal},
    {"", "total ms", Needs::Phases, InPage, 1e6, 3, 1, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.phases.total); }, noTotal},
    // The page writes the reason under the URL.
    {"", "reason", Needs::Reasons, InTable | TextColumn, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNull(t.error); }, noTotal},
    {"remote", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNull(t.remote); }, noTotal},
    {"http", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0, httpVersion, noTotal},
    {"tls", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNull(t.tlsVersion); }, noTotal},
    {"start_unix_ns", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.startWallNs); }, noTotal},
    {"head_unix_ns", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.headWallNs); }, noTotal},
    {"end_unix_ns", "", Needs::Always, InRecords, 1, 0, 0, RecordForm::AsIs, 0,
     [](const RunReport&, const TransferReport& t) { return orNullJson(t.endWallNs); }, noTotal},
};
// clang-format on

template <typename T>
std::optional<std::pair<std::array<Json, 5>, size_t>> pointsOf(const std::optional<Spread<T>>& s) {
    if (!s) return std::nullopt;
    // The order must stay that of spreadPoints, which names the five values by position alone.
    return std::make_pair(std::array<Json, 5>{s->min, s->p50, s->p90, s->p99, s->max}, s->count);
}

// clang-format off
const std::vector<SpreadFigure> spreads = {
    {"rate_bps", "rate Mbit/s", "rate per transfer", "Mbit/s", 1e6, 2, 2,
     [](const RunSummary& s) { return pointsOf(s.rateBps); }},
    {"ttfb_ns", "TTFB ms", "time to first byte", "ms", 1e6, 3, 1,
     [](const RunSummary& s) { return pointsOf(s.ttfbNs); }},
    {"connect_ns", "connect ms", "connect", "ms", 1e6, 3, 1,
     [](const RunSummary& s) { return pointsOf(s.connectNs); }},
    {"tls_ns", "TLS ms", "TLS handshake", "ms", 1e6, 3, 1,
     [](const RunSummary& s) { return pointsOf(s.tlsNs); }},
};
// clang-format on

} // namespace

// The rows are filled during static initialisation, so an initialiser of a static object in
// another source file must not rely on them.
const std::vector<TransferFigure>& transferFigures() { return rows; }

// Scans the rows for the first with this key. Several rows have an empty key, so an empty argument
// would give the first of those. The reference points into the constant table and needs no owner.
const TransferFigure& transferFigure(std::string_view key) {
    auto at = std::find_if(rows.begin(), rows.end(),
                           [&](const TransferFigure& f) { return f.key == key; });
    // Going on would dereference end(), which is undefined, so an unknown key ends the process
    // here, also in builds that drop assertions.
    if (at == rows.end()) abort(); // a format asked for a figure no row has: a build-time slip
    return *at;
}

// Decides per run, not per transfer: for the scanned needs one transfer with the property is
// enough to give the whole column, and the others show what they have. A run without transfers
// fails those scans, since any_of over nothing is false.
bool runHas(const RunReport& run, Needs needs) {
    switch (needs) {
    case Needs::Always: return true;
    case Needs::Phases: return run.hasPhases;
    case Needs::Reasons:
        return std::any_of(run.transfers.begin(), run.transfers.end(),
                           [](const TransferReport& t) { return !t.error.empty(); });
    case Needs::Multiplexing:
        // An empty version means the run does not say, and counts for nothing here. A run with
        // "1.1" throughout gets no column, while a single "2" among them brings it in.
        return std::any_of(run.transfers.begin(), run.transfers.end(), [](const TransferReport& t) {
            return !t.httpVersion.empty() && t.httpVersion != "1.1" && t.httpVersion != "1.0";
        });
    case Needs::DecodedBodies:
        // A transfer without a wire count cannot show that its body was decoded and is passed
        // over. With 400 bytes on the wire and 1000 in the body the column appears; with equal
        // counts it does not.
        return std::any_of(run.transfers.begin(), run.transfers.end(), [](const TransferReport& t) {
            return t.wireBytes && double(*t.wireBytes) != t.bytes;
        });
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns about unhandled enumerators can point here when Needs grows.
    return false;
}

// The pointers lead into the constant table, so they stay valid after the vector is gone and must
// not be deleted.
std::vector<const TransferFigure*> columnsOf(const RunReport& run, Shown shown) {
    std::vector<const TransferFigure*> columns;
    const TransferFigure* url = nullptr;
    for (const auto& f : rows) {
        // The bits are tested first, so that runHas scans the transfers only for rows this output
        // could show. A row marked InTable | InPage is 3; asked for InPage, which is 2, the mask
        // leaves 2 and the row stays.
        if (!(f.shown & shown) || !runHas(run, f.needs)) continue;
        if (f.key == "url")
            url = &f;
        else
            columns.push_back(&f);
    }
    // Held back in the loop and added here, so that text of any length cannot push other columns
    // out of line.
    if (url != nullptr) columns.push_back(url);
    return columns;
}

std::string cellText(const Json& value, double divisor, int digits) {
    if (value.is_null()) return "-";
    if (value.is_string()) return value.get<std::string>();
    // Written without going through a double, which cannot hold every integer above 2^53, so a
    // large count keeps all its digits.
    if (value.is_number_integer() && divisor == 1 && digits == 0) return value.dump();
    // Integers with a divisor come here too: 12,500,000 ns with divisor 1e6 gives 12.500 at 3
    // digits and 12.5 at 1. A getter must give null, text or a number, since get<double> throws on
    // other kinds.
    return fixedText(value.get<double>() / divisor, digits);
}

// Works in the getter's own unit: divisor and digits belong to the shown columns, so lookup_ns is
// recorded in nanoseconds though the table shows milliseconds.
Json recordValue(const TransferFigure& figure, const Json& value) {
    // Must come before the switch, because get<double> throws on null.
    if (value.is_null()) return value;
    switch (figure.form) {
    case RecordForm::AsIs: return value;
    case RecordForm::Count: return jsonCount(value.get<double>());
    // The one form that reads decimals; rows of the other forms carry 0 there.
    case RecordForm::Decimal: return decimalJson(value.get<double>(), figure.decimals);
    }
    return value;
}

// Filled at static initialisation like the transfer rows, with the same limit on early use.
const std::vector<SpreadFigure>& spreadFigures() { return spreads; }

} // namespace dlrate::report
