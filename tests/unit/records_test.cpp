// The records of JSON Lines and CSV, and the table, for hostile text and extreme figures.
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

// Two runs whose URLs and first name hold what would drive a terminal or break a format. Escaped,
// all of it is printable ASCII.
using fixtures::expectPrintableAscii;

std::vector<RunReport> hostileRuns() {
    std::istringstream in(fixtures::hostileCapture);
    std::istringstream empty;
    return {readRun(fixtures::hostileRunName, in), readRun("b", empty)};
}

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

std::vector<RunReport> eventsRun(const std::string& body, const std::string& name = "r") {
    std::istringstream in(R"({"event":"run","ts":"2026-01-01T00:00:00Z","host":"h1"})"
                          "\n" +
                          body);
    return {readRun(name, in)};
}

// Exact figures stay integers; derived ones are decimals without noise.
TEST(ReportFormats, JsonFigures) {
    auto runs = eventsRun(
        R"({"event":"start","index":1,"ts":"2026-01-01T00:00:00Z","url":"u"}
{"event":"end","index":1,"ts":"2026-01-01T00:00:00.00635993Z","outcome":"ok","bytes":50000,"elapsed_ns":6359930,"rate_bps":62893081,"phases_ns":{"queue":1,"lookup":2,"connect":4,"ttfb":9}}
{"event":"finish","status":"finished","exit":0}
)");
    std::ostringstream out;
    writeJsonLines(out, runs);
    std::istringstream lines(out.str());
    std::string transfer, run;
    std::getline(lines, transfer);
    std::getline(lines, run);
    for (const char* part :
         {"\"seconds\":0.00635993,", "\"average_mbps\":62.893081,", "\"rate_bps\":62893081,",
          "\"elapsed_ns\":6359930,", "\"connect_ns\":2,", "\"lookup_ns\":1,", "\"ttfb_ns\":9,",
          "\"tls_ns\":null,", "\"outcome\":\"ok\","})
        EXPECT_NE(transfer.find(part), std::string::npos) << part << " not in " << transfer;
    for (const char* part : {"\"span_seconds\":0.00635993,", "\"aggregate_mbps\":62.893774,",
                             "\"rate_bps_p50\":62893081,", "\"ttfb_ns_p99\":9,",
                             "\"tls_ns_min\":null,", "\"host\":\"h1\",", "\"exit_status\":0,",
                             "\"ok\":1,", "\"failed\":0,", "\"unfinished\":0}"})
        EXPECT_NE(run.find(part), std::string::npos) << part << " not in " << run;
}

// A spreadsheet takes a cell that starts with =, +, - or @ for a formula: such text starts with
// a quote. Figures (a negative one too) stay as they are.
TEST(ReportFormats, CsvCellsAreNeverFormulas) {
    auto runs = eventsRun(
        R"x({"event":"start","index":1,"url":"=HYPERLINK(\"http://x\",\"y\")"}
{"event":"start","index":2,"url":"+1"}
{"event":"start","index":3,"url":"-2+3"}
{"event":"start","index":4,"url":"@SUM(A1)"}
{"event":"start","index":5,"url":"\tx"}
{"event":"start","index":6,"url":"a=b"}
{"event":"end","index":6,"outcome":"=cmd","error":"-x","phases_ns":{"lookup":5,"connect":1}}
)x",
        "+run");
    std::ostringstream out;
    writeCsv(out, runs);
    std::vector<std::string> rows;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 8u);
    // clang-format off
    const char* starts[] = {
        "transfer,'+run,1,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",unfinished,",
        "transfer,'+run,2,'+1,unfinished,",
        "transfer,'+run,3,'-2+3,unfinished,",
        "transfer,'+run,4,'@SUM(A1),unfinished,",
        "transfer,'+run,5,\\x09x,unfinished,",  // a control byte is escaped anyway
        "transfer,'+run,6,a=b,error,",
        "run,'+run,",
    };
    // clang-format on
    for (size_t i = 0; i < std::size(starts); i++)
        EXPECT_EQ(rows[i + 1].substr(0, strlen(starts[i])), starts[i]) << rows[i + 1];
    EXPECT_NE(rows[6].find(",'=cmd,'-x,"), std::string::npos) << rows[6];
    EXPECT_NE(rows[6].find(",-4,"), std::string::npos) << rows[6]; // connect 1 - lookup 5
}

} // namespace
} // namespace dlrate::report
