#pragma once

// Every figure a report shows of a transfer, and every spread it shows of a run, as rows of one
// table that each format walks: the text table, the page's table, JSON Lines, CSV and the
// Prometheus textfile read their columns, fields and samples from these rows, so two outputs
// cannot disagree about one transfer. Adding a figure is one row and its getter.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures/summary.h"
#include "report/model/run_report.h"

namespace dlrate::report {

using Json = nlohmann::json;

// What a run must have for the table and the page to give a figure a column. JSON and CSV
// always carry every field (null where a transfer lacks it), so that their columns never
// depend on the input.
enum class Needs {
    Always,
    Phases,        // the phases of each transfer (an events file)
    DecodedBodies, // some transfer's body was decoded: its wire bytes differ from its bytes
    Reasons,       // some transfer failed and the run says why
    Multiplexing,  // some transfer went over HTTP/2 or HTTP/3 (an events file says)
};

// Where a figure shows, and whether its column holds text (set to the left) or figures.
enum Shown : unsigned { InTable = 1, InPage = 2, InRecords = 4, TextColumn = 8 };

// How JSON and CSV write a figure's value.
enum class RecordForm {
    AsIs,    // integers, text, booleans as the getter gives them
    Count,   // a byte count (jsonCount)
    Decimal, // a double rounded to `decimals` places (decimalJson)
};

struct TransferFigure {
    std::string_view key;   // the JSON and CSV field; empty when the records leave it out
    std::string_view label; // the column's heading in the table and on the page
    Needs needs;
    unsigned shown;    // Shown bits
    double divisor;    // from the getter's unit to the column's (ns to ms: 1e6)
    int tableDigits;   // after the point in the text table
    int pageDigits;    // on the page
    RecordForm form;   // in the records
    unsigned decimals; // for RecordForm::Decimal
    // The figure of `t` in `run`: a number, escaped text, or null where the transfer lacks it.
    Json (*get)(const RunReport& run, const TransferReport& t);
    // The total row's cell of the text table; nothing for an empty cell.
    std::string (*total)(const RunReport& run, const RunSummary& summary);
};

// The rows, in the order of the records' fields; the text table and the page take theirs in the
// same order, the URL (the one column of any width) last.
const std::vector<TransferFigure>& transferFigures();

// The row of `key`; one exists for every key a format asks for by name.
const TransferFigure& transferFigure(std::string_view key);

// Whether `run` has what `needs` asks.
bool runHas(const RunReport& run, Needs needs);

// The columns `shown` (InTable or InPage) gives `run`, in order, the URL last.
std::vector<const TransferFigure*> columnsOf(const RunReport& run, Shown shown);

// A figure's cell in a column: "-" for null, text as it is, a number divided by the row's
// divisor with `digits` after the point (an integer of divisor 1 and no digits exactly).
std::string cellText(const Json& value, double divisor, int digits);

// A figure's value as the records write it.
Json recordValue(const TransferFigure& figure, const Json& value);

// The spread of one figure over a run's transfers, as every format shows it: one row per
// figure, min, p50, p90, p99 and max each.
struct SpreadFigure {
    std::string_view key;        // the run record's fields: key_min ... key_max
    std::string_view tableLabel; // in the text table's spread rows
    std::string_view pageLabel;  // on the page's summary
    std::string_view unit;       // of the shown figures
    double divisor;              // from the spread's unit to the shown one
    int tableDigits, pageDigits;
    // min, p50, p90, p99, max as integers, and how many transfers have the figure.
    std::optional<std::pair<std::array<Json, 5>, size_t>> (*get)(const RunSummary& s);
};

// The five points of a spread, as the records name them.
constexpr std::array<std::string_view, 5> spreadPoints = {"min", "p50", "p90", "p99", "max"};

const std::vector<SpreadFigure>& spreadFigures();

} // namespace dlrate::report
