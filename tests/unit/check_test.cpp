// --check's lines: which transfers failed and why, one each, capped.
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "report/formats/check.h"

namespace dlrate::report {
namespace {

using Status = TransferReport::Status;

RunReport runOf(size_t ok, size_t failed) {
    RunReport run;
    run.finished = true;
    for (size_t i = 0; i < ok + failed; i++) {
        TransferReport t;
        t.index = int64_t(i + 1);
        t.url = "http://h/" + std::to_string(i + 1);
        t.status = i < ok ? Status::Done : Status::Error;
        if (i >= ok) t.error = "Connection refused";
        run.transfers.push_back(t);
    }
    return run;
}

TEST(Check, FailedTransfersOneLineEachCapped) {
    struct Row {
        size_t ok, failed, most;
        size_t lines;
        std::string last;
    };
    // Past the cap, one closing line counts the rest: 25 failures with a cap of 10 give 10 lines
    // and "and 15 more", 11 in all. Exactly 10 failures fit without that line, and a cap of 0
    // leaves nothing but the count.
    const Row rows[] = {
        {3, 0, 10, 0, ""},
        {1, 1, 10, 1, "#2 http://h/2: Connection refused"},
        {0, 10, 10, 10, "#10 http://h/10: Connection refused"},
        {0, 11, 10, 11, "and 1 more"},
        {5, 25, 10, 11, "and 15 more"},
        {0, 3, 0, 1, "and 3 more"},
    };
    for (const auto& row : rows) {
        auto lines = checkFailedTransfers(runOf(row.ok, row.failed), row.most);
        ASSERT_EQ(lines.size(), row.lines) << row.ok << " " << row.failed;
        // back() on an empty vector is undefined, so a row that expects no lines ends with the
        // size check.
        if (row.lines > 0) {
            EXPECT_EQ(lines.back(), row.last);
        }
    }
}

// Without an error text the line says what became of the transfer; text from the run is shown
// escaped, so a crafted URL cannot drive the terminal.
TEST(Check, ReasonsAndText) {
    RunReport run;
    // No status is set here: the default one must read as unfinished.
    TransferReport open;
    open.index = 1;
    open.url = "http://h/\x1b[2J";
    TransferReport cut;
    cut.index = 2;
    cut.status = Status::Interrupted;
    TransferReport broken;
    broken.index = 3;
    broken.url = "http://h/b";
    broken.status = Status::Error;
    run.transfers = {open, cut, broken};
    auto lines = checkFailedTransfers(run);
    ASSERT_EQ(lines.size(), 3u);
    // The expected text holds a backslash and the characters x1b, while the URL above holds the
    // escape byte itself.
    EXPECT_EQ(lines[0], "#1 http://h/\\x1b[2J: unfinished");
    // This transfer has no URL, so the colon follows the index directly.
    EXPECT_EQ(lines[1], "#2: interrupted");
    EXPECT_EQ(lines[2], "#3 http://h/b: error");
}

// A run without transfers measured nothing: the check fails, whatever else it says.
TEST(Check, NoTransfersIsNoSuccess) {
    RunReport run;
    run.finished = true;
    EXPECT_EQ(checkFailure(run), "no transfers");
    // An empty text means that the check passed.
    EXPECT_EQ(checkFailure(runOf(2, 0)), "");
    EXPECT_EQ(checkFailure(runOf(1, 1)), "1 of 2 failed");
}

// Feeds checkFailure through readRun with both inputs it must handle, JSON events and captured
// output. Counts are taken against all transfers of the run and the parts are joined by commas:
// one ok, one interrupted and one body_failed give "1 of 3 failed, 1 of 3 interrupted", followed
// by the state of the run.
TEST(ReportSummary, Check) {
    struct Row {
        const char* name;
        std::string text;
        const char* failure;
    };
    // The newline is a literal of its own because \n inside a raw string would stay a backslash
    // and an n.
    const std::string start = R"({"event":"start","index":1})"
                              "\n";
    const std::string ok = R"({"event":"end","index":1,"outcome":"ok"})"
                           "\n";
    // Without this event, or "Download Finished" in a capture, the run counts as not finished,
    // even if each transfer ended well.
    const std::string finished = R"({"event":"finish","status":"finished"})"
                                 "\n";
    // clang-format off
    const Row rows[] = {
        {"clean run", R"({"event":"run"})" "\n" + start + ok + finished, ""},
        {"a failure", R"({"event":"run"})" "\n" + start + ok +
                      R"({"event":"end","index":2,"outcome":"bad_status"})" "\n" + finished, "1 of 2 failed"},
        {"killed", R"({"event":"run"})" "\n" + start, "1 of 1 unfinished, the run did not finish"},
        {"stopped", R"({"event":"run"})" "\n" + start + ok + R"({"event":"finish","status":"stopped"})",
         "the run was stopped"},
        {"no transfers, finished", R"({"event":"run"})" "\n" + finished, "no transfers"},
        {"interrupted", R"({"event":"run"})" "\n" + start + ok +
                        R"({"event":"end","index":2,"outcome":"interrupted"})" "\n" +
                        R"({"event":"end","index":3,"outcome":"body_failed"})" "\n" +
                        R"({"event":"finish","status":"interrupted"})",
         "1 of 3 failed, 1 of 3 interrupted, the run was interrupted"},
        {"capture", "Spawning download of  u index 1\ntime = 1s size = 1 for  u index 1 bps:  8\n"
                    "Download Finished\n", ""},
        {"capture, cut short", "Spawning download of  u index 1\ntime = 1s size = 1 for  u index 1 bps:  8\n",
         "the run did not finish"},
        {"capture, an error", "error for  u\nDownload Finished\n", "1 of 1 failed"},
    };
    // clang-format on
    for (const auto& row : rows) {
        std::istringstream in(row.text);
        EXPECT_EQ(checkFailure(readRun("r", in)), row.failure) << row.name;
    }
}

} // namespace
} // namespace dlrate::report
