#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_run.h"
#include "report/figures/run_figures.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/numbers.h"
#include "report/formats/table.h"
#include "report/model/run_report.h"

namespace dlrate::report {
namespace {

TEST(ReportRun, TransfersFromARun) {
    std::istringstream out("Spawning download of  http://h/a index 1\n"
                           "Spawning download of  http://h/a index 2\n"
                           "Spawning download of  http://h/b index 3\n"
                           "1 ; 1 ; 1.0 MB ; unknown ; 8192 ; http://h/a\n"
                           "1 ; 2 ; 3.0 MB ; unknown ; 8192 ; http://h/a\n"
                           "2026/12/15 06:50:04 noise\n"
                           "error for  http://h/a\n"
                           "time = 2.5s size = 3500000 for  http://h/a index 2 bps:  11200000\n");
    RunReport run = readRun("r", out);
    ASSERT_EQ(run.transfers.size(), 3u);
    EXPECT_EQ(run.transfers[0].status, TransferReport::Status::Error); // first unfinished "a"
    EXPECT_EQ(run.transfers[1].status, TransferReport::Status::Done);
    EXPECT_EQ(run.transfers[2].status, TransferReport::Status::Unfinished);
    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.unrecognised, std::vector<size_t>{6});
    // Progress lines of transfer 1: 8 Mbit/s then 16 Mbit/s; peak 16.
    EXPECT_DOUBLE_EQ(*peakMbps(run.transfers[0], true), 16);
    EXPECT_DOUBLE_EQ(run.totalBytes(), 3500000);
    EXPECT_DOUBLE_EQ(run.spanSeconds(), 2.5);
    EXPECT_DOUBLE_EQ(*run.aggregateMbps(), 11.2);
}

// The peak is the fastest stretch of a second or more between the body's points: a last line
// that holds every byte was written at the end and stands there; the end's own stretch counts
// only when it lasts a second.
TEST(ReportRun, PeakOfATransfer) {
    struct Row {
        const char* why;
        std::vector<std::pair<int64_t, double>> progress;
        double seconds, bytes;
        bool rounded;
        std::optional<double> peak;
    };
    // clang-format off
    const Row rows[] = {
        {"head to the first line, then a faster second", {{1, 1e6}, {2, 3e6}}, 2.5, 3.5e6, true, 16},
        {"a first line after two seconds", {{2, 4e6}}, 2.5, 5e6, false, 16},
        {"no progress lines", {}, 0.5, 1e6, false, std::nullopt},
        // A crafted line at second 0 spans no time; the end's stretch is far under a second.
        {"a line at second 0 only", {{0, 1}}, 1e-300, 9e18, true, std::nullopt},
        // Not 1.1 MB from second 1 to 2 (8.8 Mbit/s): the line of second 2 came with the last write.
        {"the last line holds every byte", {{1, 1e5}, {2, 1.2e6}}, 2.3, 1.2e6, false, 1.1e6 * 8 / 1.3 / 1e6},
        {"rounded: within half a unit of the third digit is every byte", {{1, 1e5}, {2, 1.2e6}}, 2.3, 1.203e6, true,
         1.103e6 * 8 / 1.3 / 1e6},
        {"exact: 3 kB short of the end is not every byte", {{1, 1e5}, {2, 1.2e6}}, 2.3, 1.203e6, false, 8.8},
        {"the body goes on for a second and a half after its line", {{1, 1e6}}, 2.5, 4e6, true, 16},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TransferReport t;
        t.status = TransferReport::Status::Done;
        t.progress = row.progress;
        t.seconds = row.seconds;
        t.bytes = row.bytes;
        auto peak = peakMbps(t, row.rounded);
        ASSERT_EQ(peak.has_value(), row.peak.has_value());
        if (peak) {
            EXPECT_NEAR(*peak, *row.peak, 1e-12 * *row.peak);
        }
    }
    // A transfer that never ended has no end to stand on: its lines alone.
    TransferReport open;
    open.progress = {{1, 1e6}, {2, 1.5e6}};
    open.bytes = 1.5e6;
    EXPECT_EQ(peakMbps(open, true), 8);
}

// The peaks the table, JSON, CSV and the page show for one run, by the transfer's index.
std::map<std::string, std::map<int64_t, std::string>> peaksShown(const RunReport& run) {
    std::map<std::string, std::map<int64_t, std::string>> shown;
    std::ostringstream table, json, csv, page;
    writeTable(table, {run}, false);
    writeJsonLines(json, {run});
    writeCsv(csv, {run});
    writeHtml(page, {run});
    std::istringstream lines(table.str());
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> header;
    std::istringstream words(std::regex_replace(line, std::regex(" (s|Mbit/s|ms)\\b"), "_$1"));
    for (std::string w; words >> w;) header.push_back(w);
    auto peakColumn =
        size_t(std::find(header.begin(), header.end(), "peak_Mbit/s") - header.begin());
    while (std::getline(lines, line) && line.rfind("total", 0) != 0) {
        std::istringstream cells(line);
        std::vector<std::string> row;
        for (std::string c; cells >> c;) row.push_back(c);
        shown["table"][std::stoll(row.at(0))] = row.at(peakColumn);
    }
    std::istringstream records(json.str());
    while (std::getline(records, line)) {
        auto record = nlohmann::json::parse(line);
        if (record["type"] == "transfer")
            shown["json"][record["index"]] =
                record["peak_mbps"].is_null() ? "-" : fixedText(record["peak_mbps"], 2);
    }
    std::istringstream rows(csv.str());
    std::getline(rows, line);
    std::vector<std::string> columns;
    std::istringstream names(line);
    for (std::string c; std::getline(names, c, ',');) columns.push_back(c);
    while (std::getline(rows, line)) {
        std::vector<std::string> cells;
        std::istringstream parts(line);
        for (std::string c; std::getline(parts, c, ',');) cells.push_back(c);
        auto at = [&](const char* name) {
            return cells.at(
                size_t(std::find(columns.begin(), columns.end(), name) - columns.begin()));
        };
        if (at("type") == "transfer") {
            std::string peak = at("peak_mbps");
            shown["csv"][std::stoll(at("index"))] =
                peak.empty() ? "-" : fixedText(std::stod(peak), 2);
        }
    }
    // The page's table: the cell under "peak Mbit/s" of each row.
    std::string html = page.str();
    std::smatch m;
    std::regex_search(html, m, std::regex("<table class=\"transfers\">\n<tr>(.*)</tr>\n"));
    std::string head = m[1];
    size_t peakCell = 0; // the number of <th> up to the peak's
    for (size_t at = head.find("<th"); at <= head.find("peak Mbit/s");
         at = head.find("<th", at + 1))
        peakCell++;
    std::regex rowForm("<tr class=\"\\w+\">(.*)</td></tr>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), rowForm);
         it != std::sregex_iterator(); ++it) {
        std::string cellsText = (*it)[1];
        std::vector<std::string> cells;
        std::regex cell("<td[^>]*>([^<]*)");
        for (auto c = std::sregex_iterator(cellsText.begin(), cellsText.end(), cell);
             c != std::sregex_iterator(); ++c)
            cells.push_back((*c)[1]);
        shown["page"][std::stoll(cells.at(0))] = cells.at(peakCell - 1);
    }
    return shown;
}

// One transfer, one peak: every output shows the same figure, from a capture and from an events
// file, also when the last progress line came with the last write.
TEST(ReportWriters, EveryOutputShowsOnePeak) {
    const std::string capture =
        "Spawning download of  http://h/a index 1\n"
        "Spawning download of  http://h/b index 2\n"
        "Spawning download of  http://h/c index 3\n"
        "1 ; 1 ; 100 kB ; 1.2 MB ; 8192 ; http://h/a\n"
        "2 ; 1 ; 1.0 MB ; unknown ; 8192 ; http://h/b\n"
        "1 ; 2 ; 1.2 MB ; 1.2 MB ; 8192 ; http://h/a\n"
        "time = 2.3s size = 1200000 for  http://h/a index 1 bps:  4173913\n"
        "2 ; 2 ; 3.0 MB ; unknown ; 8192 ; http://h/b\n"
        "time = 2.5s size = 3500000 for  http://h/b index 2 bps:  11200000\n"
        "time = 0.5s size = 500000 for  http://h/c index 3 bps:  8000000\n"
        "Download Finished\n";
    auto event = [](const std::string& at, const std::string& rest) {
        return "{\"ts\":\"2026-12-15T19:20:" + at + "Z\"," + rest + "}\n";
    };
    const std::string events =
        event("01.0", R"("event":"run","schema":1,"tool":"dlrate 1.1","host":"p","urls":2)") +
        event("01.1", R"("event":"start","index":1,"url":"http://h/a")") +
        event("01.1", R"("event":"start","index":2,"url":"http://h/b")") +
        event("01.2", R"("event":"head","index":1,"status":200,"http":"1.1")") +
        event("01.2", R"("event":"head","index":2,"status":200,"http":"1.1")") +
        event("02.25", R"("event":"progress","index":1,"second":1,"bytes":100000)") +
        event("02.2", R"("event":"progress","index":2,"second":1,"bytes":1000000)") +
        event("03.2", R"("event":"progress","index":2,"second":2,"bytes":3000000)") +
        event("03.5", R"("event":"progress","index":1,"second":2,"bytes":1200000)") +
        event("03.5", R"("event":"end","index":1,"outcome":"ok","status":200,"bytes":1200000,)"
                      R"("elapsed_ns":2300000000,"rate_bps":4173913)") +
        event("03.7", R"("event":"end","index":2,"outcome":"ok","status":200,"bytes":3500000,)"
                      R"("elapsed_ns":2500000000,"rate_bps":11200000)") +
        event("03.8", R"("event":"finish","status":"finished","exit":0,"ok":2,"failed":0)");
    // #1: 1.1 MB from second 1 to its end at 2.3 s; #2: 2 MB in its second second; #3: none.
    const std::map<int64_t, std::string> expected = {{1, "6.77"}, {2, "16.00"}, {3, "-"}};
    for (const auto& [name, text] : {std::pair{"capture", capture}, {"events", events}}) {
        SCOPED_TRACE(name);
        std::istringstream in(text);
        RunReport run = readRun(name, in);
        ASSERT_TRUE(run.unrecognised.empty());
        auto shown = peaksShown(run);
        ASSERT_EQ(shown.size(), 4u);
        auto want = expected;
        if (run.hasPhases) want.erase(3);
        for (const auto& [output, peaks] : shown) EXPECT_EQ(peaks, want) << output;
    }
}

// An error line names only its URL: it ends the first unfinished transfer of that URL, or else
// is a transfer of its own at the lowest index no other line has named.
TEST(ReportRun, ErrorLinesFindTheirTransfer) {
    struct Row {
        const char* text;
        const char* expected; // index, URL and status of each transfer
    };
    // clang-format off
    const Row rows[] = {
        {"Spawning download of  a index 1\nerror for  a\n", "1 a error"},
        {"Spawning download of  a index 1\nSpawning download of  b index 3\nerror for  c\n",
         "1 a unfinished, 2 c error, 3 b unfinished"},
        {"Spawning download of  a index 2\nerror for  b\nerror for  c\n", "1 b error, 2 a unfinished, 3 c error"},
        {"error for  x\nerror for  x\nerror for  y\n", "1 x error, 2 x error, 3 y error"},
        {"Spawning download of  a index 1\nSpawning download of  a index 2\n"
         "time = 1s size = 1 for  a index 1 bps:  8\nerror for  a\nerror for  a\n",
         "1 a done, 2 a error, 3 a error"},
        {"Spawning download of  u index 9223372036854775807\nerror for  v\n",
         "1 v error, 9223372036854775807 u unfinished"},
        // A transfer first named without a URL takes the URL of the next line that names it.
        {"Spawning download of   index 1\n1 ; 1 ; 1 B ; unknown ; 1 ; a\nerror for  a\n", "1 a error"},
    };
    // clang-format on
    for (const auto& row : rows) {
        std::istringstream in(row.text);
        std::string got;
        for (const auto& t : readRun("r", in).transfers)
            got += (got.empty() ? "" : ", ") + std::to_string(t.index) + " " + t.url + " " +
                   statusName(t.status);
        EXPECT_EQ(got, row.expected) << row.text;
    }
}

// A figure past the largest double reads as infinite: such a line is not taken as dlrate's.
TEST(ReportRun, FiguresBeyondADoubleAreNotRecognised) {
    const std::string huge(400, '9');
    const std::string lines[] = {
        "1 ; 1 ; " + huge + " B ; unknown ; 1 ; u",
        "1 ; 1 ; 1 B ; " + huge + " EB ; 1 ; u",
        "time = " + huge + "h size = 1 for  u index 1 bps:  unknown",
        "time = -" + huge + "s size = 1 for  u index 1 bps:  unknown",
    };
    for (const auto& line : lines) {
        std::istringstream in(line + "\n1 ; 1 ; 1 B ; unknown ; 1 ; u\n");
        RunReport run = readRun("r", in);
        EXPECT_EQ(run.unrecognised, std::vector<size_t>{1}) << line;
        ASSERT_EQ(run.transfers.size(), 1u) << line;
        EXPECT_EQ(run.transfers[0].status, TransferReport::Status::Unfinished) << line;
        EXPECT_EQ(run.transfers[0].bytes, 1) << line;
    }
}

// The man page's way back from the escaped form: "\\" is a backslash, "\xNN" the byte NN.
// Input text (URLs, run names) is shown printable and as valid UTF-8, and reads back exactly.
TEST(ReportText, EscapedForm) {
    using namespace std::string_literals;
    struct Row {
        std::string raw, shown;
    };
    // clang-format off
    const Row rows[] = {
        {"http://h/a?b=c&d", "http://h/a?b=c&d"},
        {"http://h/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", "http://h/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                                 // U+00A0 is printable
        {"a\\x1b", "a\\\\x1b"},                                           // a backslash is doubled
        {"http://h/caf\xe9", "http://h/caf\\xe9"},                        // Latin-1, not UTF-8
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},                       // OSC
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                             // CSI
        {"a\rb\tc\x7f", "a\\x0db\\x09c\\x7f"},                            // bare CR, tab, DEL
        {"a\0b"s, "a\\x00b"},
        {"\xc2\x9b" "31m\xc2\x80\xc2\x9f", "\\xc2\\x9b31m\\xc2\\x80\\xc2\\x9f"}, // C1 as UTF-8
        {"\x9b" "31m", "\\x9b31m"},                                       // C1 as one byte
        {"\xc0\xaf", "\\xc0\\xaf"},                                       // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                              // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                     // past U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                                       // cut short at the end
        {"\xe2(\xa1", "\\xe2(\\xa1"},                                     // cut short by ASCII
        {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
    };
    // clang-format on
    for (const auto& row : rows) {
        std::string shown = escapedText(row.raw);
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(unescapedText(shown), row.raw) << shown;
    }
}

// Text that escapedText did not write reads back as it is, wherever a backslash starts no escape.
TEST(ReportText, UnescapingLeavesOtherBackslashesAlone) {
    // clang-format off
    const std::pair<const char*, const char*> rows[] = {
        {"a\\qb", "a\\qb"},
        {"cut \\x4", "cut \\x4"},
        {"upper \\xFF", "upper \\xFF"},
        {"not hex \\xzz", "not hex \\xzz"},
        {"ends \\", "ends \\"},
        {"\\\\\\x41", "\\A"},
    };
    // clang-format on
    for (const auto& [shown, raw] : rows) EXPECT_EQ(unescapedText(shown), raw) << shown;
}

// Two runs whose URLs and first name hold what would drive a terminal or break a format. Escaped,
// all of it is printable ASCII.
std::vector<RunReport> hostileRuns() {
    std::istringstream in(fixtures::hostileCapture);
    std::istringstream empty;
    return {readRun(fixtures::hostileRunName, in), readRun("b", empty)};
}

using fixtures::expectPrintableAscii;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the table prints must not drive the terminal: only line feeds and the table's own status
// colours may be control bytes.
TEST(ReportWriters, TableShowsInputTextEscaped) {
    for (bool colour : {false, true}) {
        std::ostringstream out;
        writeTable(out, hostileRuns(), colour);
        std::string text = out.str();
        for (const char* own : {"\033[32m", "\033[31m", "\033[33m", "\033[0m"})
            for (size_t at; (at = text.find(own)) != std::string::npos;)
                text.erase(at, std::string(own).size());
        expectPrintableAscii(text);
        for (const char* part :
             {"run runs/\\x1b[31ma\\x9b,\"x\"\n", "  http://h/\\x1b]0;owned\\x07\n",
              "  http://h/caf\\xe9\n", "  http://h/\\xc2\\x9b31m\\x0d<b>&\"'\n"})
            EXPECT_TRUE(contains(text, part)) << part << " not in:\n" << text;
    }
}

TEST(ReportWriters, JsonLinesHoldInputTextEscaped) {
    std::ostringstream out;
    ASSERT_NO_THROW(writeJsonLines(out, hostileRuns()));
    expectPrintableAscii(out.str());
    std::vector<nlohmann::json> records;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 5u);
    const char* urls[] = {"http://h/\\x1b]0;owned\\x07", "http://h/caf\\xe9",
                          "http://h/\\xc2\\x9b31m\\x0d<b>&\"'"};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(records[i]["url"], urls[i]);
        EXPECT_EQ(records[i]["run"], "runs/\\x1b[31ma\\x9b,\"x\"");
    }
    EXPECT_EQ(records[3]["run"], "runs/\\x1b[31ma\\x9b,\"x\"");
    EXPECT_EQ(records[4]["run"], "b");
}

TEST(ReportWriters, CsvHoldsInputTextEscaped) {
    std::ostringstream out;
    writeCsv(out, hostileRuns());
    expectPrintableAscii(out.str());
    // One record a line: a CR or LF from the input is escaped, never quoted into a field.
    const char* starts[] = {
        "type,run,index,url,",
        "transfer,\"runs/\\x1b[31ma\\x9b,\"\"x\"\"\",1,http://h/\\x1b]0;owned\\x07,done,",
        "transfer,\"runs/\\x1b[31ma\\x9b,\"\"x\"\"\",2,http://h/caf\\xe9,error,",
        "transfer,\"runs/\\x1b[31ma\\x9b,\"\"x\"\"\",3,\"http://h/\\xc2\\x9b31m\\x0d<b>&\"\"'\",",
        "run,\"runs/\\x1b[31ma\\x9b,\"\"x\"\"\",",
        "run,b,",
    };
    std::istringstream lines(out.str());
    std::string line;
    for (const char* start : starts) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.substr(0, strlen(start)), start);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

std::vector<nlohmann::json> jsonRecords(const std::vector<RunReport>& runs) {
    std::ostringstream out;
    writeJsonLines(out, runs);
    std::vector<nlohmann::json> records;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

std::vector<RunReport> runOf(const std::string& text) {
    std::istringstream in(text);
    return {readRun("r", in)};
}

// Byte counts past the largest int64: dlrate's notation goes up to "18 EB", and a run's total
// adds up finished sizes. JSON keeps them exact while they fit 64 unsigned bits.
TEST(ReportWriters, JsonCountsPastInt64) {
    auto records =
        jsonRecords(runOf("1 ; 1 ; 18 EB ; unknown ; 1 ; u\n"
                          "time = 2s size = 9000000000000000000 for  v index 2 bps:  unknown\n"
                          "time = 2s size = 9000000000000000000 for  w index 3 bps:  unknown\n"
                          "4 ; 1 ; 1.5 kB ; unknown ; 1 ; x\n"
                          "5 ; 1 ; 99999 EB ; unknown ; 1 ; y\n"
                          "time = 2s size = -2048 for  z index 6 bps:  unknown\n"));
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0]["bytes"], 18000000000000000000u);
    EXPECT_EQ(records[0]["progress"], nlohmann::json::parse("[[1, 18000000000000000000]]"));
    EXPECT_EQ(records[1]["bytes"], 9000000000000000000);
    EXPECT_EQ(records[3]["bytes"], 1500);
    EXPECT_TRUE(records[3]["bytes"].is_number_integer());
    EXPECT_TRUE(records[4]["bytes"].is_number_float()); // past 2^64: as a double
    EXPECT_EQ(records[4]["bytes"], 9.9999e22);
    EXPECT_EQ(records[5]["bytes"], -2048);
    EXPECT_EQ(records[6]["bytes"], 18000000000000000000u - 2048); // the finished ones
}

// Figures as long as a double allows are written out whole in the table, and in CSV as the
// shortest text that reads back to them.
TEST(ReportWriters, LongFiguresAreNotCut) {
    auto runs = runOf("1 ; 1 ; 1" + std::string(300, '0') + " B ; unknown ; 1 ; u\n");
    std::ostringstream csv, table;
    writeCsv(csv, runs);
    writeTable(table, runs, false);
    std::istringstream lines(csv.str());
    std::string header, row;
    std::getline(lines, header);
    std::getline(lines, row);
    std::string bytes = row.substr(row.find(",u,unfinished,") + 14);
    bytes = bytes.substr(0, bytes.find(','));
    EXPECT_EQ(std::stod(bytes), runs[0].transfers[0].bytes) << row; // reads back exactly
    std::string digits(400, '\0');
    digits.resize(
        size_t(snprintf(digits.data(), digits.size(), "%.0f", runs[0].transfers[0].bytes)));
    EXPECT_EQ(digits.size(), 301u);
    EXPECT_TRUE(contains(table.str(), "  " + digits + "  ")) << table.str();
}

} // namespace
} // namespace dlrate::report
