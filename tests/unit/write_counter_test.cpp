#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "transfer/write_counter.h"

namespace dlrate {
namespace {

using std::chrono::milliseconds;

struct RecordingConsole final : Console {
    void writeLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

struct Piece {
    int atMs; // since the clock started
    size_t bytes;
};

struct Row {
    const char* name;
    int64_t contentSize;
    bool quiet;
    std::vector<Piece> pieces;
    std::vector<std::string> lines;
    int64_t elapsedSecs; // afterwards
};

TEST(WriteCounter, ProgressLinesOncePerNewlyElapsedSecond) {
    const std::string u = "http://h/f";
    const Row rows[] = {
        {"nothing in the first second", 100, false, {{0, 10}, {500, 10}, {999, 10}}, {}, 0},
        {"one line per new second",
         3000000,
         false,
         {{1000, 1000000}, {1500, 8192}, {2000, 1}},
         {"1 ; 1 ; 1.0 MB ; 3.0 MB ; 1000000 ; " + u + "\n",
          "1 ; 2 ; 1.0 MB ; 3.0 MB ; 1 ; " + u + "\n"},
         2},
        {"a late piece jumps from 1 to 4 in one line",
         -1,
         false,
         {{1200, 5}, {4200, 7}},
         {"1 ; 1 ; 5 B ; unknown ; 5 ; " + u + "\n", "1 ; 4 ; 12 B ; unknown ; 7 ; " + u + "\n"},
         4},
        {"pieces read at one moment print once",
         0,
         false,
         {{2500, 1}, {2500, 1}, {2500, 1}},
         {"1 ; 2 ; 1 B ; 0 B ; 1 ; " + u + "\n"},
         2},
        {"quiet still advances the seconds", 100, true, {{1000, 1}, {3000, 1}}, {}, 3},
    };
    for (const Row& row : rows) {
        RecordingConsole console;
        WriteCounter counter(0, u, u, row.quiet, console);
        counter.contentSize = row.contentSize;
        counter.startTime = MonoClock::time_point{} + std::chrono::hours(1);
        for (const Piece& piece : row.pieces) {
            std::string bytes(piece.bytes, 'x');
            EXPECT_EQ(counter.Write(bytes, counter.startTime + milliseconds(piece.atMs)),
                      piece.bytes);
        }
        EXPECT_EQ(console.lines, row.lines) << row.name;
        EXPECT_EQ(counter.elapsedSecs, row.elapsedSecs) << row.name;
    }
}

TEST(WriteCounter, FinalLine) {
    const std::pair<std::chrono::nanoseconds, std::string> rows[] = {
        {milliseconds(1500),
         "time = 1.5s size = 1000000 for  http://u:xxxxx@h/ index 3 bps:  5333333\n"},
        // A body read within one clock tick has no meaningful rate.
        {std::chrono::nanoseconds(0),
         "time = 0s size = 1000000 for  http://u:xxxxx@h/ index 3 bps:  unknown\n"},
    };
    for (const auto& [elapsed, line] : rows) {
        RecordingConsole console;
        WriteCounter counter(2, "http://u:pw@h/", "http://u:xxxxx@h/", false, console);
        counter.totalRead = 1000000;
        counter.elapsedTime = elapsed;
        counter.printFinal();
        EXPECT_EQ(console.lines, std::vector<std::string>{line});
    }
}

// The status line's tally: every counted byte, and of the bodies with a declared length, how many
// are running and what is still to come; a transfer that ends leaves the declared ones whole,
// even when its body was cut short.
TEST(WriteCounter, LiveTallyFollowsTheBodies) {
    struct Row {
        const char* name;
        int64_t declared; // -1: none
        std::vector<size_t> pieces;
        int64_t bytes, running, left; // while the transfer runs
    };
    const Row rows[] = {
        {"declared, read in full", 300, {100, 200}, 300, 1, 0},
        {"declared, cut short", 300, {100}, 100, 1, 200},
        {"no declared length", -1, {100, 50}, 150, 0, 0},
        {"declared empty body", 0, {}, 0, 1, 0},
    };
    for (const Row& row : rows) {
        RecordingConsole console;
        LiveTally tally;
        tally.declaredRunning = 5; // other transfers' share stays as it was
        tally.declaredLeft = 1000;
        {
            WriteCounter counter(0, "u", "u", true, console, &TransferObserver::none(), &tally);
            counter.bodyBegins(row.declared);
            counter.bodyBegins(row.declared); // a second call counts nothing twice
            for (size_t n : row.pieces) counter.Write(std::string(n, 'x'), MonoClock::now());
            EXPECT_EQ(tally.bytes.load(), row.bytes) << row.name;
            EXPECT_EQ(tally.declaredRunning.load(), 5 + row.running) << row.name;
            EXPECT_EQ(tally.declaredLeft.load(), 1000 + row.left) << row.name;
        }
        EXPECT_EQ(tally.bytes.load(), row.bytes) << row.name;
        EXPECT_EQ(tally.declaredRunning.load(), 5) << row.name;
        EXPECT_EQ(tally.declaredLeft.load(), 1000) << row.name;
    }
    // Without -live the counter touches no tally at all.
    RecordingConsole console;
    WriteCounter counter(0, "u", "u", true, console);
    counter.bodyBegins(10);
    EXPECT_EQ(counter.Write("abc", MonoClock::now()), 3u);
    EXPECT_EQ(counter.contentSize, 10);
}

} // namespace
} // namespace dlrate
