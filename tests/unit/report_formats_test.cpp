#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/numbers.h"
#include "report/formats/prometheus.h"
#include "report/formats/table.h"
#include "report/model/run_report.h"

namespace dlrate::report {
namespace {

// Decimals as every output writes them: no binary-fraction noise, every digit, and text that
// reads back to the figure rounded.
TEST(ReportNumbers, DecimalText) {
    struct Row {
        double v;
        unsigned decimals;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {0.006359930000000001, 9, "0.00635993"},   // the noise a sum of doubles gives
        {6359930 / 1e9, 9, "0.00635993"},
        {0.1 + 0.2, 6, "0.3"},
        {2.5, 3, "2.5"},
        {131015408.875, 3, "131015408.875"},
        {42, 9, "42"},
        {0, 6, "0"},
        {-0.0000001, 6, "0"},                     // no "-0"
        {-1.25, 2, "-1.25"},
        {1e21, 0, "1000000000000000000000"},      // no exponent
        {0.0000000004, 9, "0"},
        {0.0000000005, 9, "0.000000001"},
        {INFINITY, 3, "+Inf"},
        {-INFINITY, 3, "-Inf"},
        {NAN, 3, "NaN"},
    };
    // clang-format on
    for (const auto& row : rows) {
        EXPECT_EQ(decimalText(row.v, row.decimals), row.text) << row.v;
        if (!std::isfinite(row.v)) continue;
        // As JSON: the same text, a number.
        nlohmann::json j = decimalJson(row.v, row.decimals);
        EXPECT_TRUE(j.is_number());
        std::string dumped = j.dump();
        EXPECT_EQ(std::stod(dumped), std::stod(row.text)) << dumped;
        if (std::abs(row.v) >= 1e-3 && std::abs(row.v) < 1e15) {
            EXPECT_EQ(dumped.find('e'), std::string::npos) << dumped;
        }
    }
    EXPECT_EQ(decimalJson(0.006359930000000001, 9).dump(), "0.00635993");
    EXPECT_EQ(decimalJson(98.123456789, 6).dump(), "98.123457");
    EXPECT_TRUE(decimalJson(NAN, 3).is_null());
}

TEST(ReportNumbers, SecondsText) {
    struct Row {
        int64_t ns;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {0, "0"}, {1, "0.000000001"}, {1500000000, "1.5"}, {-500000000, "-0.5"},
        {-1500000000, "-1.5"}, {1765826400000000001, "1765826400.000000001"},
        {INT64_MAX, "9223372036.854775807"}, {INT64_MIN, "-9223372036.854775808"},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(secondsText(row.ns), row.text) << row.ns;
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

TEST(ReportPrometheus, LabelValues) {
    struct Row {
        const char* raw;
        const char* label;
    };
    // clang-format off
    const Row rows[] = {
        {"http://h/a", "http://h/a"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"", ""},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(promLabelValue(row.raw), row.label) << row.raw;
}

// The file node_exporter reads: gauges, HELP and TYPE once per family, a url label (and the
// index only for a URL measured twice), no timestamps, plain decimals.
TEST(ReportPrometheus, Exposition) {
    auto runs = eventsRun(
        R"({"event":"start","index":1,"ts":"2026-01-01T00:00:00Z","url":"http://h/\"q\"\\"}
{"event":"start","index":2,"ts":"2026-01-01T00:00:00Z","url":"http://h/b"}
{"event":"start","index":3,"ts":"2026-01-01T00:00:00Z","url":"http://h/b"}
{"event":"end","index":1,"ts":"2026-01-01T00:00:02Z","outcome":"ok","bytes":1000,"elapsed_ns":1500000000,"rate_bps":5333,"phases_ns":{"queue":1000,"lookup":3000,"connect":7000,"tls":9000,"ttfb":20000}}
{"event":"end","index":2,"ts":"2026-01-01T00:00:01Z","outcome":"timeout","bytes":5}
)");
    std::ostringstream out;
    writePrometheus(out, runs[0]);
    std::string text = out.str();
    for (const char* line : {
             "# TYPE dlrate_transfer_rate_bytes_per_second gauge\n",
             "dlrate_transfer_rate_bytes_per_second{url=\"http://h/\\\"q\\\"\\\\\\\\\"} 666.625\n",
             "dlrate_transfer_success{url=\"http://h/b\",index=\"2\"} 0\n",
             "dlrate_transfer_success{url=\"http://h/b\",index=\"3\"} 0\n",
             "dlrate_transfer_bytes{url=\"http://h/b\",index=\"2\"} 5\n",
             "dlrate_transfer_ttfb_seconds{url=\"http://h/\\\"q\\\"\\\\\\\\\"} 0.00002\n",
             "dlrate_transfer_phase_seconds{url=\"http://h/\\\"q\\\"\\\\\\\\\",phase=\"tls\"} "
             "0.000002\n",
             "dlrate_transfer_body_seconds{url=\"http://h/\\\"q\\\"\\\\\\\\\"} 1.5\n",
             "dlrate_run_transfers 3\n",
             "dlrate_run_failures 2\n",
             "dlrate_run_finished 0\n",
             "dlrate_run_start_timestamp_seconds 1767225600\n",
             "dlrate_run_duration_seconds 2\n",
             "dlrate_run_rate_bytes_per_second 502.5\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
    EXPECT_EQ(text.find("host"), std::string::npos);
    size_t types = 0;
    for (size_t at = 0; (at = text.find("# TYPE ", at)) != std::string::npos; at++) types++;
    EXPECT_EQ(types, 12u);
    // Every sample line: a name, maybe labels, one space, a value; nothing after it.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line[0] == '#') continue;
        std::string value = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(value.find_first_not_of("0123456789."), std::string::npos) << line;
    }
}

} // namespace
} // namespace dlrate::report
