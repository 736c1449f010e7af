// dlrate-report from bytes to every output: whatever the run files hold, no exception, and
// nothing from them reaches the terminal or breaks a format. The input is one or more runs,
// separated by lines holding a lone form feed; a run's first line is its name (a file name), the
// rest is what it holds.
//
// Each output is well-formed UTF-8 with no control character but the line feed (and, in the
// table, its own colours); no input text adds a line or a tag; and the text in JSON reads back to
// the exact bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures/summary.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/table.h"
#include "report/model/fleet.h"
#include "report/model/run_report.h"

namespace {

using dlrate::report::RunReport;

void require(bool ok) {
    if (!ok) abort();
}

// Decodes code points one by one and refuses overlong forms, surrogates and anything past
// U+10FFFF; then no C0 but '\n', no DEL, no C1.
bool printableUtf8(std::string_view s) {
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        uint32_t point = c;
        size_t n = 1;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0)
                n = 2, point = c & 0x1F;
            else if ((c & 0xF0) == 0xE0)
                n = 3, point = c & 0x0F;
            else if ((c & 0xF8) == 0xF0)
                n = 4, point = c & 0x07;
            else
                return false;
            if (i + n > s.size()) return false;
            for (size_t k = 1; k < n; k++) {
                auto d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) return false;
                point = point << 6 | (d & 0x3F);
            }
            if (point < least[n] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
                return false;
        }
        if ((point < 0x20 && point != '\n') || (point >= 0x7F && point <= 0x9F)) return false;
        i += n;
    }
    return true;
}

// The escaped form back to bytes: "\\" is a backslash, "\xNN" the byte NN; nothing else may
// follow a backslash.
std::string unescape(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        abort();
    };
    std::string raw;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            raw += text[i];
            continue;
        }
        require(i + 1 < text.size());
        if (text[i + 1] == '\\') {
            raw += '\\';
            i++;
            continue;
        }
        require(text[i + 1] == 'x' && i + 3 < text.size());
        raw += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
        i += 3;
    }
    return raw;
}

size_t count(std::string_view text, char c) {
    size_t n = 0;
    for (char d : text) n += d == c;
    return n;
}

size_t transfers(const std::vector<RunReport>& runs) {
    size_t n = 0;
    for (const auto& run : runs) n += run.transfers.size();
    return n;
}

void checkTable(const std::vector<RunReport>& runs, bool colour) {
    std::ostringstream out;
    dlrate::report::writeTable(out, runs, colour);
    std::string text = out.str();
    if (colour) {
        for (std::string_view own : {"\033[32m", "\033[31m", "\033[33m", "\033[0m"})
            for (size_t at; (at = text.find(own)) != std::string::npos;) text.erase(at, own.size());
    }
    require(printableUtf8(text));
    // A header, a total row and a count line a run, a row a transfer, and a header and a row
    // per figure that some transfers have; with several runs, a name line each and a blank line
    // between them.
    size_t lines = transfers(runs) + 3 * runs.size();
    for (const auto& run : runs) {
        auto s = dlrate::report::summarise(run);
        size_t figures = bool(s.rateBps) + bool(s.ttfbNs) + bool(s.connectNs) + bool(s.tlsNs);
        lines += figures ? figures + 1 : 0;
    }
    if (runs.size() > 1) lines += 2 * runs.size() - 1;
    require(count(text, '\n') == lines);
}

void checkJson(const std::vector<RunReport>& runs) {
    std::ostringstream out;
    dlrate::report::writeJsonLines(out, runs);
    std::string text = out.str();
    require(printableUtf8(text));
    std::istringstream lines(text);
    std::string line;
    for (const auto& run : runs) {
        for (const auto& t : run.transfers) {
            require(static_cast<bool>(std::getline(lines, line)));
            auto record = nlohmann::json::parse(line);
            require(record["type"] == "transfer" && record["index"] == t.index);
            require(unescape(record["url"].get<std::string>()) == t.url);
            require(unescape(record["run"].get<std::string>()) == run.name);
            require(record["bytes"].is_number());
        }
        require(static_cast<bool>(std::getline(lines, line)));
        auto record = nlohmann::json::parse(line);
        require(record["type"] == "run" && record["transfers"] == run.transfers.size());
        require(unescape(record["run"].get<std::string>()) == run.name);
    }
    require(!std::getline(lines, line));
}

void checkCsv(const std::vector<RunReport>& runs) {
    std::ostringstream out;
    dlrate::report::writeCsv(out, runs);
    std::string text = out.str();
    require(printableUtf8(text));
    require(count(text, '\n') == 1 + transfers(runs) + runs.size());
}

// Chart coordinates are plain numbers, never nan or inf.
void requirePlainPoints(const std::string& page) {
    const std::string_view points = "points=\"";
    for (size_t at = page.find(points); at != std::string::npos; at = page.find(points, at)) {
        at += points.size();
        size_t end = page.find('"', at);
        require(page.find_first_not_of("0123456789.,- ", at) >= end);
    }
}

void checkHtml(const std::vector<RunReport>& runs) {
    std::ostringstream out;
    dlrate::report::writeHtml(out, runs);
    std::string page = out.str();
    require(printableUtf8(page));
    // The same runs with plain text everywhere make the same markup: the input adds none.
    auto plain = runs;
    for (auto& run : plain) {
        run.name = "x";
        for (auto& t : run.transfers) t.url = "x";
    }
    std::ostringstream plainOut;
    dlrate::report::writeHtml(plainOut, plain);
    for (char c : {'<', '>', '"', '\''}) require(count(page, c) == count(plainOut.str(), c));
    requirePlainPoints(page);
}

// The same runs merged as hosts: every output well-formed, a record per host and URL row, and
// the markup the input's text cannot change.
void checkFleet(const std::vector<RunReport>& runs) {
    using namespace dlrate::report;
    Fleet fleet = mergeRuns(runs);
    std::ostringstream table, json, csv, page;
    writeTable(table, fleet);
    require(printableUtf8(table.str()));
    writeJsonLines(json, fleet);
    require(printableUtf8(json.str()));
    std::istringstream lines(json.str());
    std::string line;
    for (const auto& h : fleet.hosts) {
        require(static_cast<bool>(std::getline(lines, line)));
        auto record = nlohmann::json::parse(line);
        require(record["type"] == "host" && unescape(record["host"].get<std::string>()) == h.host);
    }
    require(static_cast<bool>(std::getline(lines, line)));
    require(nlohmann::json::parse(line)["type"] == "fleet");
    for (const auto& row : fleet.urls) {
        require(static_cast<bool>(std::getline(lines, line)));
        auto record = nlohmann::json::parse(line);
        require(unescape(record["url"].get<std::string>()) == row.url);
        require(record["hosts"].size() == fleet.hosts.size());
    }
    require(!std::getline(lines, line));
    writeCsv(csv, fleet);
    require(printableUtf8(csv.str()));
    require(count(csv.str(), '\n') == 2 + fleet.hosts.size() + fleet.urls.size());
    writeHtml(page, fleet);
    require(printableUtf8(page.str()));
    requirePlainPoints(page.str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<RunReport> runs;
    try {
        const std::string_view separator = "\n\f\n";
        std::string_view rest = input;
        while (runs.size() < 8) {
            size_t end = rest.find(separator);
            std::string_view part = rest.substr(0, end);
            size_t nameEnd = part.find('\n');
            std::string name(part.substr(0, nameEnd));
            std::istringstream in(std::string(
                nameEnd == std::string_view::npos ? std::string_view() : part.substr(nameEnd + 1)));
            runs.push_back(dlrate::report::readRun(name, in));
            if (end == std::string_view::npos) break;
            rest = rest.substr(end + separator.size());
        }
        checkTable(runs, false);
        checkTable(runs, true);
        checkJson(runs);
        checkCsv(runs);
        checkHtml(runs);
        checkFleet(runs);
    } catch (...) {
        abort();
    }
    return 0;
}
