#include <gtest/gtest.h>
#include <sstream>

#include "report/run_lines.h"
#include "report/run_report.h"

namespace dlrate::report {
namespace {

TEST(ReportLines, EveryLineForm) {
    auto a = parseRunLine("Spawning download of  http://h/a index 12");
    ASSERT_TRUE(a && std::holds_alternative<Announcement>(*a));
    EXPECT_EQ(std::get<Announcement>(*a).url, "http://h/a");
    EXPECT_EQ(std::get<Announcement>(*a).index, 12);

    auto p = parseRunLine("2 ; 3 ; 2.4 MB ; 10 MB ; 8192 ; http://h/ a ; b");
    ASSERT_TRUE(p && std::holds_alternative<Progress>(*p));
    const auto& progress = std::get<Progress>(*p);
    EXPECT_EQ(progress.index, 2);
    EXPECT_EQ(progress.seconds, 3);
    EXPECT_DOUBLE_EQ(progress.bytesRead, 2.4e6);
    EXPECT_DOUBLE_EQ(*progress.total, 1e7);
    EXPECT_EQ(progress.step, 8192);
    EXPECT_EQ(progress.url, "http://h/ a ; b");

    auto unknown = parseRunLine("1 ; 1 ; 9 B ; unknown ; 9 ; http://h/");
    ASSERT_TRUE(unknown && std::holds_alternative<Progress>(*unknown));
    EXPECT_FALSE(std::get<Progress>(*unknown).total);

    auto f = parseRunLine("time = 1m1.25s size = 1000000 for  http://h/x index 1 bps:  5333333");
    ASSERT_TRUE(f && std::holds_alternative<Final>(*f));
    const auto& final = std::get<Final>(*f);
    EXPECT_DOUBLE_EQ(final.seconds, 61.25);
    EXPECT_EQ(final.bytes, 1000000);
    EXPECT_EQ(final.url, "http://h/x");
    EXPECT_EQ(*final.bitsPerSecond, 5333333u);

    auto zero = parseRunLine("time = 0s size = 0 for  http://h/ index 3 bps:  unknown");
    ASSERT_TRUE(zero && std::holds_alternative<Final>(*zero));
    EXPECT_FALSE(std::get<Final>(*zero).bitsPerSecond);

    auto e = parseRunLine("error for  http://h/%zz");
    ASSERT_TRUE(e && std::holds_alternative<ErrorFor>(*e));
    EXPECT_EQ(std::get<ErrorFor>(*e).url, "http://h/%zz");

    EXPECT_TRUE(parseRunLine("Download Finished"));
}

TEST(ReportLines, NotesAndNoiseAreNotLines) {
    const char* rows[] = {
        "2026/12/15 06:50:04 unsupported protocol scheme \"ftp\"",
        "Download Finished!",
        "1 ; x ; 1 B ; 1 B ; 1 ; u",
        "1 ; 1 ; 1 XB ; 1 B ; 1 ; u",
        "time = soon size = 1 for  u index 1 bps:  1",
        "time = 1s size = 1 for  u index 0 bps:  1",
        "Spawning download of  u",
        "",
    };
    for (const char* row : rows) EXPECT_FALSE(parseRunLine(row)) << row;
}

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
