#include "report/record_fields.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "lines/escaped_text.h"
#include "report/numbers.h"

namespace dlrate::report {
namespace {

std::string csvCell(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return csvText(v.get<std::string>());
    return v.dump();
}

} // namespace

Json jsonCount(double bytes) {
    const double twoTo63 = 9223372036854775808.0, twoTo64 = 18446744073709551616.0;
    double whole = std::round(bytes);
    if (whole >= 0 && whole < twoTo64) return static_cast<uint64_t>(whole);
    if (whole < 0 && whole >= -twoTo63) return static_cast<int64_t>(whole);
    return bytes;
}

Json orNull(const std::string& text) { return text.empty() ? Json() : Json(escapedText(text)); }

Json decimalOrNull(const std::optional<double>& v, unsigned decimals) {
    return v ? decimalJson(*v, decimals) : Json();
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

std::vector<std::string> csvColumns(const std::vector<Fields>& records) {
    std::vector<std::string> columns;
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

} // namespace dlrate::report
