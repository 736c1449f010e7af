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

std::vector<RunReport> eventsRun(const std::string& body, const std::string& name = "r") {
    std::istringstream in(R"({"event":"run","ts":"2026-01-01T00:00:00Z","host":"h1"})"
                          "\n" +
                          body);
    return {readRun(name, in)};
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
