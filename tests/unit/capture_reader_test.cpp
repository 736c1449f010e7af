// Runs read from a captured standard output.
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

} // namespace
} // namespace dlrate::report
