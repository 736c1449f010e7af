#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "report/model/events_reader.h"
#include "report/model/run_report.h"

namespace dlrate::report {
namespace {

RunReport readText(const std::string& text) {
    std::istringstream in(text);
    return readRun("r.events", in);
}

const char runEvent[] = R"({"ts":"2026-12-15T19:20:01.000000000Z","event":"run","schema":1,)"
                        R"("tool":"dlrate 0.9.0","libcurl":"8.14.1","host":"probe-3","urls":2})"
                        "\n";

// A clean run of two transfers: every figure exact, as the events give them.
TEST(ReportEvents, ExactFiguresOfARun) {
    RunReport run = readText(
        std::string(runEvent) +
        R"({"ts":"2026-12-15T19:20:01.000000100Z","event":"start","index":1,"url":"https://h/a"}
{"ts":"2026-12-15T19:20:01.000000200Z","event":"start","index":2,"url":"http://h/b\\\\x\\xff"}
{"ts":"2026-12-15T19:20:01.2Z","event":"connected","index":1,"attempt":1,"remote":"192.0.2.1:443","http":"2","tls":"TLSv1.3"}
{"ts":"2026-12-15T19:20:01.3Z","event":"head","index":1,"status":200,"http":"2","length":3000000}
{"ts":"2026-12-15T19:20:02.3Z","event":"progress","index":1,"second":1,"bytes":1000001}
{"ts":"2026-12-15T19:20:03.8Z","event":"end","index":1,"outcome":"ok","status":200,"bytes":3000000,"wire_bytes":2999,"elapsed_ns":2500000000,"rate_bps":9600000,"attempts":1,"phases_ns":{"queue":10,"lookup":1000,"connect":3000,"tls":10000,"pretransfer":10100,"ttfb":300000000,"total":2800000000}}
{"ts":"2026-12-15T19:20:04.000000000Z","event":"end","index":2,"outcome":"failed_before_head","error":"Connection refused","bytes":0,"wire_bytes":0,"attempts":1,"phases_ns":{"queue":7,"total":100}}
{"ts":"2026-12-15T19:20:04.000001000Z","event":"finish","status":"finished","exit":0,"ok":1,"failed":1,"elapsed_ns":3000001000}
)");
    EXPECT_TRUE(run.exactBytes && run.hasPhases && run.hasWallClock);
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(run.unrecognised.empty());
    EXPECT_EQ(run.host, "probe-3");
    EXPECT_EQ(run.tool, "dlrate 0.9.0");
    EXPECT_EQ(run.libcurl, "8.14.1");
    EXPECT_EQ(run.startWallNs, 1797362401000000000);
    EXPECT_EQ(run.finishWallNs, 1797362404000001000);
    EXPECT_EQ(run.finishStatus, "finished");
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.transfers.size(), 2u);

    const TransferReport& a = run.transfers[0];
    EXPECT_EQ(a.status, TransferReport::Status::Done);
    EXPECT_EQ(a.outcome, "ok");
    EXPECT_EQ(a.url, "https://h/a");
    EXPECT_EQ(a.bytes, 3000000);
    EXPECT_EQ(a.wireBytes, 2999);
    EXPECT_EQ(a.elapsedNs, 2500000000);
    EXPECT_EQ(a.seconds, 2.5);
    EXPECT_EQ(a.rateBps, 9600000u);
    EXPECT_EQ(a.averageMbps, 9.6);
    EXPECT_EQ(a.httpStatus, 200);
    EXPECT_EQ(a.remote, "192.0.2.1:443");
    EXPECT_EQ(a.httpVersion, "2");
    EXPECT_EQ(a.tlsVersion, "TLSv1.3");
    EXPECT_EQ(a.headWallNs, 1797362401300000000);
    EXPECT_EQ(a.endWallNs, 1797362403800000000);
    EXPECT_EQ((a.progress), (std::vector<std::pair<int64_t, double>>{{1, 1000001}}));
    EXPECT_EQ(a.phases.lookupDuration(), 990);
    EXPECT_EQ(a.phases.connectDuration(), 2000);
    EXPECT_EQ(a.phases.tlsDuration(), 7000);
    EXPECT_EQ(a.phases.ttfb, 300000000);

    const TransferReport& b = run.transfers[1];
    EXPECT_EQ(b.status, TransferReport::Status::Error);
    EXPECT_EQ(b.outcome, "failed_before_head");
    // Text is read back from its escaped form to the bytes the run had.
    EXPECT_EQ(b.url, "http://h/b\\x\xff");
    EXPECT_EQ(b.error, "Connection refused");
    EXPECT_FALSE(b.rateBps);
    EXPECT_FALSE(b.seconds);
    EXPECT_FALSE(b.phases.connectDuration());
    EXPECT_FALSE(b.phases.tlsDuration());

    // Every body byte over the first start to the last end.
    EXPECT_EQ(run.totalBytes(), 3000000);
    EXPECT_DOUBLE_EQ(run.spanSeconds(), 3.0 - 100e-9);
}

// Whatever a line holds, the reader takes what it can and counts the rest as unrecognised.
TEST(ReportEvents, HostileLines) {
    struct Row {
        const char* name;
        std::string lines;        // after a run event
        std::string transfers;    // index, status and bytes of each
        std::vector<size_t> lost; // unrecognised line numbers
        bool finished;
    };
    const std::string start = R"({"event":"start","index":1,"url":"u"})"
                              "\n";
    // clang-format off
    const Row rows[] = {
        {"a start without end is unfinished", start, "1 unfinished 0", {}, false},
        {"progress gives an unfinished transfer its bytes",
         start + R"({"event":"progress","index":1,"second":2,"bytes":77})", "1 unfinished 77", {}, false},
        {"not JSON, not an object, no event name",
         "{\"event\":\nnot json\n[1,2]\n\"run\"\n{\"index\":1}\n{\"event\":7}\n", "", {2, 3, 4, 5, 6, 7}, false},
        {"unknown events and fields are ignored",
         start + R"({"event":"reticulated","index":"x"}
{"event":"end","index":1,"outcome":"ok","bytes":5,"new_field":[1,{"a":null}],"elapsed_ns":1})",
         "1 done 5", {}, false},
        {"a transfer event needs an index from 1",
         R"({"event":"start","url":"u"}
{"event":"start","index":0}
{"event":"start","index":-3}
{"event":"start","index":"1"}
{"event":"start","index":1.5}
{"event":"start","index":9223372036854775808})", "", {2, 3, 4, 5, 6, 7}, false},
        {"the largest index",
         R"({"event":"end","index":9223372036854775807,"outcome":"timeout"})", "9223372036854775807 error 0", {}, false},
        {"a second end changes nothing, nor progress after it",
         start + R"({"event":"end","index":1,"outcome":"ok","bytes":5}
{"event":"end","index":1,"outcome":"body_failed","bytes":9}
{"event":"progress","index":1,"second":1,"bytes":99})", "1 done 5", {}, false},
        {"fields of the wrong type count as missing",
         start + R"({"event":"end","index":1,"outcome":3,"bytes":"5","elapsed_ns":-1e300,"phases_ns":[1]})",
         "1 error 0", {}, false},
        {"progress without its figures", start + R"({"event":"progress","index":1,"second":"1","bytes":5}
{"event":"progress","index":1,"second":1})", "1 unfinished 0", {3, 4}, false},
        {"counts past int64 and doubles",
         start + R"({"event":"end","index":1,"outcome":"ok","bytes":18446744073709551615000,"rate_bps":18446744073709551615,"elapsed_ns":18446744073709551615})",
         "1 done 18446744073709551616000", {}, false},
        {"a stopped run did not finish", R"({"event":"finish","status":"stopped","exit":1})", "", {}, false},
        {"the first finish counts",
         R"({"event":"finish","status":"finished"}
{"event":"finish","status":"stopped"})", "", {}, true},
        {"events of transfers without a start", R"({"event":"head","index":3,"status":200})", "3 unfinished 0", {}, false},
        // Nesting is bounded before parsing (the parser's memory grows with the depth): 16 levels
        // are taken, 17 are not, and brackets in text do not count.
        {"sixteen levels", R"({"event":"start","index":1,"x":)" + std::string(15, '[') + std::string(15, ']') + "}",
         "1 unfinished 0", {}, false},
        {"seventeen levels", R"({"event":"start","index":1,"x":)" + std::string(16, '[') + std::string(16, ']') + "}",
         "", {2}, false},
        {"brackets in text", R"({"event":"start","index":1,"url":"\"[)" + std::string(40, '{') + R"("})",
         "1 unfinished 0", {}, false},
    };
    // clang-format on
    for (const auto& row : rows) {
        RunReport run = readText(std::string(runEvent) + row.lines + "\n");
        std::string got;
        for (const auto& t : run.transfers) {
            char bytes[64];
            snprintf(bytes, sizeof bytes, "%.0f", t.bytes);
            got += (got.empty() ? "" : ", ") + std::to_string(t.index) + " " +
                   statusName(t.status) + " " + bytes;
        }
        EXPECT_EQ(got, row.transfers) << row.name;
        EXPECT_EQ(run.unrecognised, row.lost) << row.name;
        EXPECT_EQ(run.finished, row.finished) << row.name;
        EXPECT_TRUE(run.exactBytes && run.hasPhases && run.hasWallClock) << row.name;
    }
}

// Phases that no real run gives (decreasing, at the ends of int64) give no duration rather than
// an overflow.
TEST(ReportEvents, PhaseDurationsAtTheEdges) {
    const int64_t top = INT64_MAX, bottom = INT64_MIN;
    PhaseTimes p;
    p.connect = top;
    p.lookup = bottom;
    EXPECT_FALSE(p.connectDuration());
    p.lookup = -1;
    EXPECT_FALSE(p.connectDuration());
    p.lookup = 0;
    EXPECT_EQ(p.connectDuration(), top);
    p.tls = 5;
    EXPECT_EQ(p.tlsDuration(), 5 - top);
    p.lookup.reset();
    p.queue = 7;
    EXPECT_EQ(p.connectDuration(), top - 7);
    p.connect.reset();
    EXPECT_FALSE(p.tlsDuration());
}

// Only the first non-empty line decides: a capture stays a capture whatever follows.
TEST(ReportEvents, FirstLineDecidesTheKind) {
    RunReport capture = readText("\nSpawning download of  u index 1\n" + std::string(runEvent));
    EXPECT_FALSE(capture.exactBytes || capture.hasPhases || capture.hasWallClock);
    EXPECT_EQ(capture.unrecognised, std::vector<size_t>{3});
    RunReport events = readText("\n\r\n" + std::string(runEvent) + "Download Finished\n");
    EXPECT_TRUE(events.exactBytes && events.hasPhases && events.hasWallClock);
    EXPECT_FALSE(events.finished);
    EXPECT_EQ(events.unrecognised, std::vector<size_t>{4});
    // A first line nested past any event's depth is no event: the run is a capture.
    RunReport deep = readText(R"({"event":"run","x":)" + std::string(16, '[') +
                              std::string(16, ']') + "}\n" + std::string(runEvent));
    EXPECT_FALSE(deep.exactBytes || deep.hasPhases || deep.hasWallClock);
    EXPECT_EQ(deep.unrecognised, (std::vector<size_t>{1, 2}));
}

// A run event from before -input could be repeated, and one with the list of files: both read,
// with the same figures.
TEST(ReportEvents, RunEventsWithAndWithoutTheListOfInputs) {
    const std::string rest =
        R"({"ts":"2026-12-15T19:20:01.1Z","event":"start","index":1,"url":"http://h/a"}
{"ts":"2026-12-15T19:20:01.2Z","event":"end","index":1,"outcome":"ok","status":200,"bytes":10,"wire_bytes":10,"elapsed_ns":100,"rate_bps":800000000,"attempts":1,"phases_ns":{"total":1000}}
{"ts":"2026-12-15T19:20:01.3Z","event":"finish","status":"finished","exit":0,"ok":1,"failed":0,"elapsed_ns":300000000}
)";
    const std::string head =
        R"({"ts":"2026-12-15T19:20:01Z","event":"run","schema":1,"tool":"dlrate 1.1","libcurl":"8.14.1","host":"h","urls":1,)";
    const std::string runs[] = {
        head + R"("options":{"input":"urls.txt","quiet":false}})",
        head +
            R"("inputs":["urls.txt","-"],"options":{"input":"urls.txt","live":true,"quiet":false}})",
    };
    for (const std::string& run : runs) {
        RunReport report = readText(run + "\n" + rest);
        EXPECT_TRUE(report.exactBytes && report.hasPhases && report.hasWallClock) << run;
        EXPECT_TRUE(report.finished) << run;
        EXPECT_TRUE(report.unrecognised.empty()) << run;
        EXPECT_EQ(report.host, "h");
        ASSERT_EQ(report.transfers.size(), 1u) << run;
        EXPECT_EQ(report.transfers[0].bytes, 10);
    }
}

TEST(ReportEvents, Timestamps) {
    struct Row {
        const char* text;
        std::optional<int64_t> ns;
    };
    // clang-format off
    const Row rows[] = {
        {"1970-01-01T00:00:00.000000000Z", 0},
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-15T19:20:01.123456789Z", 1797362401123456789},
        {"2026-12-15T19:20:01.5Z", 1797362401500000000},
        {"1969-12-31T23:59:59.999999999Z", -1},
        {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
        {"2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"1677-09-21T00:12:43.145224192Z", INT64_MIN},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"2026-12-15T19:20:01.1234567891Z", std::nullopt}, // ten digits
        {"2026-12-15T19:20:01.Z", std::nullopt},
        {"2026-12-15T19:20:01", std::nullopt},
        {"2026-12-15 19:20:01Z", std::nullopt},
        {"2026-13-15T19:20:01Z", std::nullopt},
        {"2026-12-15T19:20:01+01:00", std::nullopt},
        {"", std::nullopt},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(parseTimestamp(row.text), row.ns) << row.text;
}

} // namespace
} // namespace dlrate::report
