// The events file's grammar from both ends: what the writer's builders put in a line, the reader
// of dlrate-report takes back into its model, field by field.
#include <csignal>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "events/events.h"
#include "lines/escaped_text.h"
#include "lines/event_schema.h"
#include "lines/notation.h"
#include "report/model/events_reader.h"

namespace dlrate {
namespace {

using report::EventsReader;
using report::RunReport;
using report::TransferReport;
using Status = TransferReport::Status;

// 2026-12-15T19:20:01Z, in nanoseconds since the epoch.
constexpr int64_t someSecond = 1797362401LL * 1000000000;

TEST(EventSchema, TimeStampsAreWrittenAndReadBack) {
    struct Row {
        int64_t ns;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {0, "1970-01-01T00:00:00.000000000Z"},
        {someSecond, "2026-12-15T19:20:01.000000000Z"},
        {someSecond + 123456789, "2026-12-15T19:20:01.123456789Z"},
        {someSecond + 999999999, "2026-12-15T19:20:01.999999999Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951782400LL * 1000000000 + 7, "2000-02-29T00:00:00.000000007Z"},
        {1709208000LL * 1000000000, "2024-02-29T12:00:00.000000000Z"},
        {946684799LL * 1000000000, "1999-12-31T23:59:59.000000000Z"},
        {4107542399LL * 1000000000, "2100-02-28T23:59:59.000000000Z"}, // not a leap year
        {4107542400LL * 1000000000, "2100-03-01T00:00:00.000000000Z"},
        {-2208988800LL * 1000000000, "1900-01-01T00:00:00.000000000Z"},
        {INT64_MAX, "2262-04-11T23:47:16.854775807Z"}, // the last nanosecond there is
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(rfc3339(row.ns), row.text) << row.ns;
        EXPECT_EQ(parseTimestamp(row.text), row.ns) << row.text;
    }
}

TEST(EventSchema, TextIsEscapedToValidJSONAndReadsBack) {
    struct Row {
        std::string raw;
        std::string json; // the string's body as the file holds it
    };
    // clang-format off
    const Row rows[] = {
        {"http://a/b?c=d", "http://a/b?c=d"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\\\\\slash"},           // doubled, then JSON's escape of each
        {"tab\there", "tab\\\\x09here"},                // a control byte as \x09
        {std::string("nul\0!", 5), "nul\\\\x00!"},
        {"del\x7f", "del\\\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 \xc2\x85", "c1 \\\\xc2\\\\x85"},          // a C1 control, both its bytes
        {"bad \xff end", "bad \\\\xff end"},
        {"cut \xe2\x82", "cut \\\\xe2\\\\x82"},         // a sequence cut short
        {"overlong \xc0\xaf", "overlong \\\\xc0\\\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\\\xed\\\\xa0\\\\x80"},
        {"\xe2\x82\xac\xff\xe2\x82\xac", "\xe2\x82\xac\\\\xff\xe2\x82\xac"}, // keeps its neighbours
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string out;
        appendJsonText(out, row.raw);
        EXPECT_EQ(out, row.json) << row.raw;
        // A strict JSON reader takes it (it refuses text that is not UTF-8), and it reads back.
        auto read = nlohmann::json::parse("\"" + out + "\"");
        EXPECT_EQ(unescapedText(read.get<std::string>()), row.raw);
    }
}

// The lines, read in order by the events reader; each must be taken as an event.
RunReport readBack(const std::vector<std::string>& lines) {
    RunReport run;
    EventsReader reader(run);
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.empty() || line.back() != '\n') << line;
        EXPECT_TRUE(reader.take(std::string_view(line).substr(0, line.size() - 1))) << line;
    }
    reader.finish();
    return run;
}

// The one transfer the lines tell of.
const TransferReport& only(const RunReport& run) {
    static const TransferReport none;
    EXPECT_EQ(run.transfers.size(), 1U);
    return run.transfers.empty() ? none : run.transfers.front();
}

EndFacts endOf(TransferEnding ending, int status, std::string_view error) {
    EndFacts end;
    end.index = 3;
    end.ending = ending;
    end.error = error;
    end.status = status;
    end.bytes = 1500000;
    end.wireBytes = 400000;
    end.elapsedNs = status > 0 ? 1200000000 : 0;
    end.attempts = 2;
    end.phases.ns = {10, 20, 30, 40, 50, 60, 70};
    return end;
}

TEST(EventSchema, EachEventReadsBackIntoTheModel) {
    const int64_t ts = someSecond + 123456789;
    const std::vector<std::string> addresses = {"192.0.2.1", "2001:db8::1"};
    const RunFacts facts{"dlrate 1.1", "8.14.1", "probe \xff", 2, {"urls.txt"}, {}};
    const EndFacts completed = endOf(TransferEnding::Completed, 200, "");
    const EndFacts interrupted = endOf(TransferEnding::Interrupted, 200, "interrupted by SIGINT");
    EndFacts timedOut = endOf(TransferEnding::FailedBeforeHead, 0, "timeout\tafter 5s");
    timedOut.timedOut = true;
    const uint64_t rate = bitsPerSecond(completed.bytes, completed.elapsedNs);

    struct Row {
        const char* builder;
        std::vector<std::string> lines;
        std::function<void(const RunReport&)> check;
    };
    const Row rows[] = {
        {"run",
         {runEvent(ts, facts)},
         [&](const RunReport& run) {
             EXPECT_EQ(run.startWallNs, ts);
             EXPECT_EQ(run.tool, "dlrate 1.1");
             EXPECT_EQ(run.libcurl, "8.14.1");
             EXPECT_EQ(run.host, "probe \xff"); // the exact bytes, through the escaped form
             EXPECT_TRUE(run.transfers.empty());
         }},
        {"start",
         {startEvent(ts, 2, "http://u:xxxxx@h/caf\xc3\xa9?\x01")},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             EXPECT_EQ(t.index, 2);
             EXPECT_EQ(t.url, "http://u:xxxxx@h/caf\xc3\xa9?\x01");
             EXPECT_EQ(t.startWallNs, ts);
             EXPECT_EQ(t.status, Status::Unfinished);
         }},
        {"resolved and redirect: taken, nothing the model holds",
         {resolvedEvent(ts, 1, {"h.test", addresses, 5000, true, ""}),
          redirectEvent(ts, 1, {1, 302, "http://h.test/next", 7000})},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             EXPECT_EQ(t.index, 1);
             EXPECT_TRUE(t.url.empty());
             EXPECT_EQ(t.status, Status::Unfinished);
         }},
        {"connected, IPv6 and TLS",
         {connectedEvent(ts, 1, {2, "::1", 443, "::1", 50000, true, 900, "2", "TLSv1.3", "X"})},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             EXPECT_EQ(t.remote, "[::1]:443");
             EXPECT_EQ(t.httpVersion, "2");
             EXPECT_EQ(t.tlsVersion, "TLSv1.3");
         }},
        {"connected, then head on HTTP/1.1",
         {connectedEvent(ts, 1, {1, "127.0.0.1", 80, "127.0.0.1", 4000, false, -1, "1.1", "", ""}),
          headEvent(ts + 5, 1, {404, "1.1", 10, "gzip"})},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             EXPECT_EQ(t.remote, "127.0.0.1:80");
             EXPECT_EQ(t.tlsVersion, "");
             EXPECT_EQ(t.httpStatus, 404);
             EXPECT_EQ(t.httpVersion, "1.1");
             EXPECT_EQ(t.headWallNs, ts + 5);
         }},
        {"progress",
         {progressEvent(ts, 1, 1, 1000), progressEvent(ts + 1000000000, 1, 2, 250000)},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             using Point = std::pair<int64_t, double>;
             EXPECT_EQ(t.progress, (std::vector<Point>{{1, 1000}, {2, 250000}}));
             EXPECT_EQ(t.wallProgress, (std::vector<Point>{{ts, 1000}, {ts + 1000000000, 250000}}));
             EXPECT_EQ(t.bytes, 250000);
         }},
        {"end, completed",
         {endEvent(ts, completed)},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             EXPECT_EQ(t.index, 3);
             EXPECT_EQ(t.status, Status::Done);
             EXPECT_EQ(t.outcome, "ok");
             EXPECT_EQ(t.error, "");
             EXPECT_EQ(t.httpStatus, 200);
             EXPECT_EQ(t.bytes, 1500000);
             EXPECT_EQ(t.wireBytes, 400000);
             EXPECT_EQ(t.elapsedNs, 1200000000);
             EXPECT_EQ(t.seconds, 1.2);
             EXPECT_EQ(t.rateBps, rate);
             EXPECT_EQ(t.averageMbps, double(rate) / 1e6);
             EXPECT_EQ(t.endWallNs, ts);
             const report::PhaseTimes& p = t.phases;
             EXPECT_EQ(
                 std::vector({p.queue, p.lookup, p.connect, p.tls, p.pretransfer, p.ttfb, p.total}),
                 (std::vector<std::optional<int64_t>>{10, 20, 30, 40, 50, 60, 70}));
         }},
        {"end, interrupted: its rate so far",
         {endEvent(ts, interrupted)},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             EXPECT_EQ(t.status, Status::Interrupted);
             EXPECT_EQ(t.outcome, "interrupted");
             EXPECT_EQ(t.error, "interrupted by SIGINT");
             EXPECT_EQ(t.rateBps, rate);
         }},
        {"end, timed out before the head",
         {endEvent(ts, timedOut)},
         [&](const RunReport& run) {
             const TransferReport& t = only(run);
             EXPECT_EQ(t.status, Status::Error);
             EXPECT_EQ(t.outcome, "timeout");
             EXPECT_EQ(t.error, "timeout\tafter 5s");
             EXPECT_EQ(t.httpStatus, std::nullopt);
             EXPECT_EQ(t.elapsedNs, std::nullopt);
             EXPECT_EQ(t.rateBps, std::nullopt);
             EXPECT_EQ(t.phases.queue, 10);
         }},
        {"finish, finished",
         {finishEvent(ts, {false, 3, 1, 1, 500})},
         [&](const RunReport& run) {
             EXPECT_EQ(run.finishWallNs, ts);
             EXPECT_EQ(run.finishStatus, "finished");
             EXPECT_EQ(run.exitStatus, 3);
             EXPECT_TRUE(run.finished);
         }},
        {"finish, stopped",
         {finishEvent(ts, {true, 1, 0, 1, 500})},
         [&](const RunReport& run) {
             EXPECT_EQ(run.finishStatus, "stopped");
             EXPECT_EQ(run.exitStatus, 1);
             EXPECT_FALSE(run.finished);
         }},
        {"finish, interrupted",
         {finishEvent(ts, {false, 130, 0, 1, 500, SIGINT, 1})},
         [&](const RunReport& run) {
             EXPECT_EQ(run.finishStatus, "interrupted");
             EXPECT_EQ(run.exitStatus, 130);
             EXPECT_FALSE(run.finished);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.builder);
        row.check(readBack(row.lines));
    }
}

} // namespace
} // namespace dlrate
