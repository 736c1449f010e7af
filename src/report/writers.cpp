#include "report/writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace dlrate::report {
namespace {

// Every digit, however large the figure: a double near its top has over 300 before the point.
std::string fixed(double v, int digits) {
    int size = snprintf(nullptr, 0, "%.*f", digits, v);
    std::string text(size_t(std::max(size, 0)) + 1, '\0');
    snprintf(text.data(), text.size(), "%.*f", digits, v);
    text.pop_back();
    return text;
}

std::string optionalFixed(const std::optional<double>& v, int digits) {
    return v ? fixed(*v, digits) : "-";
}

std::string bytesText(double bytes) { return fixed(bytes, 0); }

std::vector<std::string> transferRow(const TransferReport& t) {
    return {std::to_string(t.index),
            statusName(t.status),
            bytesText(t.bytes),
            optionalFixed(t.seconds, 3),
            optionalFixed(t.averageMbps, 2),
            optionalFixed(t.peakMbps(), 2),
            escapedText(t.url)};
}

std::vector<std::string> totalRow(const RunReport& run) {
    size_t done = 0;
    for (const auto& t : run.transfers) done += t.status == TransferReport::Status::Done;
    return {"total",
            std::to_string(done) + "/" + std::to_string(run.transfers.size()) + " done",
            bytesText(run.totalBytes()),
            fixed(run.spanSeconds(), 3),
            optionalFixed(run.aggregateMbps(), 2),
            "",
            run.finished ? "" : "(run did not finish)"};
}

const char* statusColour(const std::string& status) {
    if (status == "done") return "\033[32m";
    if (status == "error") return "\033[31m";
    if (status == "unfinished") return "\033[33m";
    return "";
}

// A byte count as a JSON integer while it is a whole number that fits 64 bits (signed below zero,
// unsigned above: dlrate's notation reaches 18 EB), otherwise as a double.
nlohmann::json jsonCount(double bytes) {
    const double twoTo63 = 9223372036854775808.0, twoTo64 = 18446744073709551616.0;
    double whole = std::round(bytes);
    if (whole >= 0 && whole < twoTo64) return static_cast<uint64_t>(whole);
    if (whole < 0 && whole >= -twoTo63) return static_cast<int64_t>(whole);
    return bytes;
}

nlohmann::json transferJson(const RunReport& run, const TransferReport& t) {
    nlohmann::json j = {{"type", "transfer"},
                        {"run", escapedText(run.name)},
                        {"index", t.index},
                        {"url", escapedText(t.url)},
                        {"status", statusName(t.status)},
                        {"bytes", jsonCount(t.bytes)}};
    j["seconds"] = t.seconds ? nlohmann::json(*t.seconds) : nlohmann::json();
    j["average_mbps"] = t.averageMbps ? nlohmann::json(*t.averageMbps) : nlohmann::json();
    auto peak = t.peakMbps();
    j["peak_mbps"] = peak ? nlohmann::json(*peak) : nlohmann::json();
    j["progress"] = nlohmann::json::array();
    for (const auto& [second, bytes] : t.progress)
        j["progress"].push_back({second, jsonCount(bytes)});
    return j;
}

nlohmann::json runJson(const RunReport& run) {
    size_t done = 0, errors = 0;
    for (const auto& t : run.transfers) {
        done += t.status == TransferReport::Status::Done;
        errors += t.status == TransferReport::Status::Error;
    }
    auto aggregate = run.aggregateMbps();
    return {{"type", "run"},
            {"run", escapedText(run.name)},
            {"transfers", run.transfers.size()},
            {"done", done},
            {"errors", errors},
            {"unfinished", run.transfers.size() - done - errors},
            {"bytes", jsonCount(run.totalBytes())},
            {"span_seconds", run.spanSeconds()},
            {"aggregate_mbps", aggregate ? nlohmann::json(*aggregate) : nlohmann::json()},
            {"finished", run.finished}};
}

// Text from the input is in the escaped form by now, so it is valid UTF-8 and dump's strict
// check would pass; should raw text ever reach a record, a replacement character beats an abort.
std::string jsonLine(const nlohmann::json& record) {
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Fields from the input are given in the escaped form.
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Text from the input is given in the escaped form, so only the markup characters are left.
std::string html(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

const char* const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                               "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

// A "nice" upper bound for an axis: 1, 2 or 5 times a power of ten, or the largest double when
// none of those is left above `v`.
double niceCeiling(double v) {
    if (!(v > 0)) return 1;
    if (!std::isfinite(v)) return std::numeric_limits<double>::max();
    double power = std::pow(10, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= v && std::isfinite(m * power)) return m * power;
    return std::numeric_limits<double>::max();
}

// `v` held between `low` and `high`, and `low` for no number at all.
double inBox(double v, double low, double high) {
    if (!(v >= low)) return low;
    return std::min(v, high);
}

void writeChart(std::ostream& out, const RunReport& run) {
    const double width = 640, height = 320, left = 60, right = 20, top = 20, bottom = 45;
    double maxSecond = 1;
    double maxMbps = 0;
    for (const auto& t : run.transfers)
        for (const auto& stretch : t.throughput()) {
            maxSecond = std::max(maxSecond, std::ceil(stretch.to));
            // A rate too high for a double draws at the top and does not set the scale.
            if (std::isfinite(stretch.mbps)) maxMbps = std::max(maxMbps, stretch.mbps);
        }
    double yTop = niceCeiling(maxMbps * 1.05);
    auto x = [&](double s) {
        return inBox(left + s / maxSecond * (width - left - right), left, width - right);
    };
    auto y = [&](double m) {
        return inBox(height - bottom - m / yTop * (height - top - bottom), top, height - bottom);
    };

    out << "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width
        << "\" height=\"" << height << "\" role=\"img\" aria-label=\"throughput per second\">\n";
    out << "<line x1=\"" << left << "\" y1=\"" << y(0) << "\" x2=\"" << width - right << "\" y2=\""
        << y(0) << "\" stroke=\"#333\"/>\n";
    out << "<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << y(0)
        << "\" stroke=\"#333\"/>\n";
    for (int i = 0; i <= 5; i++) {
        double m = yTop * i / 5;
        out << "<text x=\"" << left - 6 << "\" y=\"" << y(m) + 4 << "\" text-anchor=\"end\">"
            << fixed(m, m < 10 ? 1 : 0) << "</text>\n";
        out << "<line x1=\"" << left << "\" y1=\"" << y(m) << "\" x2=\"" << width - right
            << "\" y2=\"" << y(m) << "\" stroke=\"#ddd\"/>\n";
    }
    // About ten ticks at whole seconds, counted in doubles: a run file may claim any int64 of
    // seconds, and past 2^63 no integer type holds the axis.
    double step = std::max(1.0, std::floor(maxSecond / 10));
    for (double i = 0; i * step <= maxSecond; i++)
        out << "<text x=\"" << x(i * step) << "\" y=\"" << y(0) + 16 << "\" text-anchor=\"middle\">"
            << fixed(i * step, 0) << "</text>\n";
    out << "<text x=\"" << (left + width - right) / 2 << "\" y=\"" << height - 8
        << "\" text-anchor=\"middle\">seconds</text>\n";
    out << "<text x=\"14\" y=\"" << (top + y(0)) / 2
        << "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " << (top + y(0)) / 2
        << ")\">Mbit/s</text>\n";
    size_t colour = 0;
    for (const auto& t : run.transfers) {
        auto points = t.throughput();
        const char* stroke = palette[colour++ % std::size(palette)];
        if (points.empty()) continue;
        out << "<polyline class=\"transfer\" fill=\"none\" stroke-width=\"2\" stroke=\"" << stroke
            << "\" points=\"";
        // Steps: each stretch's rate holds from its start to its end.
        for (const auto& stretch : points)
            out << fixed(x(stretch.from), 1) << "," << fixed(y(stretch.mbps), 1) << " "
                << fixed(x(stretch.to), 1) << "," << fixed(y(stretch.mbps), 1) << " ";
        out << "\"><title>" << t.index << " " << html(escapedText(t.url))
            << "</title></polyline>\n";
    }
    out << "</svg>\n<ul class=\"legend\">\n";
    colour = 0;
    for (const auto& t : run.transfers) {
        const char* stroke = palette[colour++ % std::size(palette)];
        out << "<li><span style=\"background:" << stroke << "\"></span>" << t.index << " "
            << html(escapedText(t.url)) << (t.progress.empty() ? " (under a second: no line)" : "")
            << "</li>\n";
    }
    out << "</ul>\n";
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF, or a
// sequence cut short).
size_t wellFormedLength(std::string_view s) {
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto tail = [&](size_t i) { return byte(i) >= 0x80 && byte(i) <= 0xBF; };
    unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

void appendByteEscape(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

} // namespace

std::string escapedText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        auto c = static_cast<unsigned char>(raw[0]);
        size_t n = wellFormedLength(raw);
        // C0 controls and DEL are single bytes; C1 controls (U+0080-U+009F) are 0xC2 0x80-0x9F.
        bool control = c < 0x20 || c == 0x7F ||
                       (n == 2 && c == 0xC2 && static_cast<unsigned char>(raw[1]) <= 0x9F);
        if (n == 0 || control) {
            // A malformed sequence is escaped one byte at a time, so that it never takes a
            // well-formed character after it along.
            size_t count = n == 0 ? 1 : n;
            for (size_t i = 0; i < count; i++)
                appendByteEscape(out, static_cast<unsigned char>(raw[i]));
            raw.remove_prefix(count);
            continue;
        }
        if (c == '\\') out += '\\';
        out.append(raw.substr(0, n));
        raw.remove_prefix(n);
    }
    return out;
}

void writeTable(std::ostream& out, const std::vector<RunReport>& runs, bool colour) {
    const std::vector<std::string> header = {"#",          "status",      "bytes", "time s",
                                             "avg Mbit/s", "peak Mbit/s", "url"};
    for (size_t r = 0; r < runs.size(); r++) {
        const RunReport& run = runs[r];
        std::vector<std::vector<std::string>> rows = {header};
        for (const auto& t : run.transfers) rows.push_back(transferRow(t));
        rows.push_back(totalRow(run));
        std::vector<size_t> widths(header.size(), 0);
        for (const auto& row : rows)
            for (size_t c = 0; c < row.size(); c++) widths[c] = std::max(widths[c], row[c].size());
        if (runs.size() > 1) out << (r ? "\n" : "") << "run " << escapedText(run.name) << "\n";
        for (const auto& row : rows) {
            std::string line;
            for (size_t c = 0; c < row.size(); c++) {
                std::string cell = row[c];
                bool numeric = c == 0 || (c >= 2 && c <= 5);
                std::string pad(widths[c] - cell.size(), ' ');
                if (colour && c == 1 && *statusColour(cell))
                    cell = std::string(statusColour(cell)).append(cell).append("\033[0m");
                if (c + 1 == row.size())
                    line += cell;
                else
                    line += (numeric ? pad + cell : cell + pad) + "  ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << "\n";
        }
    }
}

void writeJsonLines(std::ostream& out, const std::vector<RunReport>& runs) {
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) out << jsonLine(transferJson(run, t));
        out << jsonLine(runJson(run));
    }
}

void writeCsv(std::ostream& out, const std::vector<RunReport>& runs) {
    out << "type,run,index,url,status,bytes,seconds,average_mbps,peak_mbps\n";
    for (const auto& run : runs) {
        for (const auto& t : run.transfers)
            out << "transfer," << csvField(escapedText(run.name)) << "," << t.index << ","
                << csvField(escapedText(t.url)) << "," << statusName(t.status) << ","
                << bytesText(t.bytes) << "," << (t.seconds ? fixed(*t.seconds, 9) : "") << ","
                << (t.averageMbps ? fixed(*t.averageMbps, 6) : "") << ","
                << (t.peakMbps() ? fixed(*t.peakMbps(), 6) : "") << "\n";
        auto aggregate = run.aggregateMbps();
        out << "run," << csvField(escapedText(run.name)) << ",,"
            << ",," << bytesText(run.totalBytes()) << "," << fixed(run.spanSeconds(), 9) << ","
            << (aggregate ? fixed(*aggregate, 6) : "") << ",\n";
    }
}

void writeHtml(std::ostream& out, const std::vector<RunReport>& runs) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<title>dlrate report</title>\n<style>\n"
           "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
           ".runs{display:flex;flex-wrap:wrap;gap:2em}\n"
           ".chart text{font-size:11px;fill:#333}\n"
           ".legend{list-style:none;padding:0;font-size:13px}\n"
           ".legend span{display:inline-block;width:1.5em;height:.6em;margin-right:.5em}\n"
           "table{border-collapse:collapse;font-size:13px;margin-bottom:1.5em}\n"
           "td,th{border-bottom:1px solid #ddd;padding:.2em .6em;text-align:right}\n"
           "td.url,th.url{text-align:left}\n.error{color:#c00}.unfinished{color:#a60}\n"
           "</style>\n</head>\n<body>\n<h1>dlrate report</h1>\n<div class=\"runs\">\n";
    for (const auto& run : runs) {
        out << "<section class=\"run\">\n<h2>" << html(escapedText(run.name)) << "</h2>\n";
        writeChart(out, run);
        out << "</section>\n";
    }
    out << "</div>\n";
    for (const auto& run : runs) {
        out << "<h2>Summary: " << html(escapedText(run.name))
            << "</h2>\n<table>\n<tr><th>#</th><th>status</th>"
               "<th>bytes</th><th>time s</th><th>avg Mbit/s</th><th>peak Mbit/s</th>"
               "<th class=\"url\">url</th></tr>\n";
        for (const auto& t : run.transfers) {
            auto row = transferRow(t);
            out << "<tr class=\"" << row[1] << "\">";
            for (size_t c = 0; c + 1 < row.size(); c++) out << "<td>" << html(row[c]) << "</td>";
            out << "<td class=\"url\">" << html(row.back()) << "</td></tr>\n";
        }
        auto total = totalRow(run);
        out << "<tr class=\"total\">";
        for (size_t c = 0; c + 1 < total.size(); c++) out << "<th>" << html(total[c]) << "</th>";
        out << "<th class=\"url\">" << html(total.back()) << "</th></tr>\n</table>\n";
    }
    out << "</body>\n</html>\n";
}

} // namespace dlrate::report
