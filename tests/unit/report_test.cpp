#include <gtest/gtest.h>
#include <sstream>

#include "report/run_report.h"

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
    EXPECT_DOUBLE_EQ(*run.transfers[0].peakMbps(), 16);
    EXPECT_DOUBLE_EQ(run.totalBytes(), 3500000);
    EXPECT_DOUBLE_EQ(run.spanSeconds(), 2.5);
    EXPECT_DOUBLE_EQ(*run.aggregateMbps(), 11.2);
}

} // namespace
} // namespace dlrate::report
