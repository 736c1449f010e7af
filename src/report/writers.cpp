#include "report/writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "report/summary.h"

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
            run.finished                    ? ""
            : run.finishStatus == "stopped" ? "(run stopped)"
                                            : "(run did not finish)"};
}

const char* statusColour(const std::string& status) {
    if (status == "done") return "\033[32m";
    if (status == "error") return "\033[31m";
    if (status == "unfinished") return "\033[33m";
    return "";
}

std::string msText(const std::optional<int64_t>& ns) {
    return ns ? fixed(double(*ns) / 1e6, 3) : "-";
}

// Whether `a` goes before `b` by a figure both may lack: those that have it first, the one
// `first` picks between two that have it; nothing when that leaves them equal.
template <typename T, typename First>
std::optional<bool> goesFirst(const std::optional<T>& a, const std::optional<T>& b, First first) {
    if (a.has_value() != b.has_value()) return a.has_value();
    if (!a || *a == *b) return std::nullopt;
    return first(*a, *b);
}

std::vector<const TransferReport*> sortedTransfers(const RunReport& run, SortOrder order) {
    std::vector<const TransferReport*> sorted;
    for (const auto& t : run.transfers) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(), [order](const auto* a, const auto* b) {
        std::optional<bool> first;
        if (order == SortOrder::Rate) first = goesFirst(a->rateBps, b->rateBps, std::less<>());
        if (order == SortOrder::Ttfb)
            first = goesFirst(a->phases.ttfb, b->phases.ttfb, std::greater<>());
        return first.value_or(a->index < b->index);
    });
    return sorted;
}

// Rows of cells, each column as wide as its widest cell; the columns `text` names to the left,
// figures to the right. `colour` marks the status (column 1).
void writeAligned(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<size_t>& text, bool colour) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); c++) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); c++) {
            std::string cell = row[c];
            bool numeric = std::find(text.begin(), text.end(), c) == text.end();
            std::string pad(widths[c] - cell.size(), ' ');
            if (colour && c == 1 && *statusColour(cell))
                cell = std::string(statusColour(cell)).append(cell).append("\033[0m");
            if (c + 1 == row.size())
                line += numeric ? pad + cell : cell;
            else
                line += (numeric ? pad + cell : cell + pad) + "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

// The run's counts, then the spread of each figure some transfers have.
void writeSummary(std::ostream& out, const RunSummary& s) {
    out << "transfers " << s.transfers << ": ok " << s.ok << ", failed " << s.failed
        << ", unfinished " << s.unfinished << "\n";
    std::vector<std::vector<std::string>> rows = {{"", "n", "min", "p50", "p90", "p99", "max"}};
    auto add = [&](const char* name, const auto& spread, double divisor, int digits) {
        if (!spread) return;
        auto cell = [&](auto v) { return fixed(double(v) / divisor, digits); };
        rows.push_back({name, std::to_string(spread->count), cell(spread->min), cell(spread->p50),
                        cell(spread->p90), cell(spread->p99), cell(spread->max)});
    };
    add("rate Mbit/s", s.rateBps, 1e6, 2);
    add("TTFB ms", s.ttfbNs, 1e6, 3);
    add("connect ms", s.connectNs, 1e6, 3);
    add("TLS ms", s.tlsNs, 1e6, 3);
    if (rows.size() > 1) writeAligned(out, rows, {0}, false);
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

void writeTable(std::ostream& out, const std::vector<RunReport>& runs, bool colour,
                SortOrder order) {
    for (size_t r = 0; r < runs.size(); r++) {
        const RunReport& run = runs[r];
        // The phase columns go before the URL, for runs that have them.
        std::vector<std::string> header = {"#",          "status",      "bytes", "time s",
                                           "avg Mbit/s", "peak Mbit/s", "url"};
        if (run.fromEvents)
            header.insert(header.end() - 1, {"lookup ms", "connect ms", "TLS ms", "TTFB ms"});
        std::vector<std::vector<std::string>> rows = {header};
        for (const TransferReport* t : sortedTransfers(run, order)) {
            rows.push_back(transferRow(*t));
            if (run.fromEvents)
                rows.back().insert(rows.back().end() - 1,
                                   {msText(t->phases.lookupDuration()),
                                    msText(t->phases.connectDuration()),
                                    msText(t->phases.tlsDuration()), msText(t->phases.ttfb)});
        }
        rows.push_back(totalRow(run));
        rows.back().insert(rows.back().end() - 1, header.size() - rows.back().size(), "");
        if (runs.size() > 1) out << (r ? "\n" : "") << "run " << escapedText(run.name) << "\n";
        writeAligned(out, rows, {1, header.size() - 1}, colour);
        writeSummary(out, summarise(run));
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
