#pragma once

// The records JSON Lines and CSV write, one kind per line, with the pieces they are made of.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/model/fleet.h"
#include "report/model/run_report.h"

namespace dlrate::report {

using Json = nlohmann::json;
// A record's fields, in the order CSV columns take them.
using Fields = std::vector<std::pair<std::string, Json>>;

// A byte count as a JSON integer while it is a whole number that fits 64 bits (signed below zero,
// unsigned above: dlrate's notation reaches 18 EB), otherwise as a double.
Json jsonCount(double bytes);

template <typename T> Json orNull(const std::optional<T>& v) { return v ? Json(*v) : Json(); }
// Text from the input in its escaped form; null when empty.
Json orNull(const std::string& text);
Json decimalOrNull(const std::optional<double>& v, unsigned decimals);

Json object(const Fields& fields);
// One record as a line of JSON Lines.
std::string jsonLine(const Json& record);

// The columns of CSV rows of these records: every field, in the order first met, each once.
std::vector<std::string> csvColumns(const std::vector<Fields>& records);
// The header line naming `columns`.
std::string csvHeader(const std::vector<std::string>& columns);
// One CSV line with a cell per column, empty for the columns `fields` lacks.
std::string csvRow(const std::vector<std::string>& columns, const Fields& fields);
// A CSV cell for text already in its escaped form.
std::string csvText(std::string s);

// The records: a transfer's (its fields from the figure table), a run's (its counts and the
// spread of each figure), and of merged hosts a host's, the fleet's and a URL's (a status and a
// rate per host: CSV's columns; JSON nests them per host, with seconds and bytes).
Fields transferFields(const RunReport& run, const TransferReport& t);
Fields runFields(const RunReport& run);
Fields hostFields(const HostFigures& h, const Fleet& fleet);
Fields fleetFields(const Fleet& fleet);
Fields urlFields(const UrlRow& row, const Fleet& fleet);
Json urlRecord(const UrlRow& row, const Fleet& fleet);

} // namespace dlrate::report
