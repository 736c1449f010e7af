#pragma once

// The pieces the JSON Lines and CSV records are made of, for every kind of record.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

} // namespace dlrate::report
