#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "cli/options.h"
#include "events/events.h"

namespace dlrate {
namespace {

// 2026-12-15T19:20:01Z, in nanoseconds since the epoch.
constexpr int64_t someSecond = 1797362401LL * 1000000000;

TEST(EventLines, EndEventByOutcome) {
    using Ending = TransferEnding;
    EndFacts ok;
    ok.index = 1;
    ok.status = 200;
    ok.bytes = 1000;
    ok.wireBytes = 400;
    ok.elapsedNs = 8000000;
    ok.attempts = 1;
    ok.phases.ns = {10, -1, 30, -1, 40, 50, 60};
    EXPECT_EQ(endEvent(someSecond, ok),
              "{\"ts\":\"2026-12-15T19:20:01.000000000Z\",\"event\":\"end\",\"index\":1,"
              "\"outcome\":\"ok\",\"status\":200,\"bytes\":1000,\"wire_bytes\":400,"
              "\"elapsed_ns\":8000000,\"rate_bps\":1000000,\"attempts\":1,\"phases_ns\":{"
              "\"queue\":10,\"connect\":30,\"pretransfer\":40,\"ttfb\":50,\"total\":60}}\n");

    // With -location, the count of redirects followed comes after the attempts.
    EndFacts followed = ok;
    followed.redirects = 2;
    EXPECT_NE(endEvent(someSecond, followed).find("\"attempts\":1,\"redirects\":2,\"phases_ns\""),
              std::string::npos);
    EXPECT_EQ(redirectEvent(someSecond, 4, {2, 308, "https://u:xxxxx@b.test/f", 1500}),
              "{\"ts\":\"2026-12-15T19:20:01.000000000Z\",\"event\":\"redirect\",\"index\":4,"
              "\"hop\":2,\"status\":308,\"target\":\"https://u:xxxxx@b.test/f\","
              "\"elapsed_ns\":1500}\n");

    // An interrupted body's rate so far, by the same rule; none before its head.
    EndFacts interrupted = ok;
    interrupted.ending = Ending::Interrupted;
    interrupted.error = "interrupted by SIGINT";
    EXPECT_NE(endEvent(someSecond, interrupted)
                  .find("\"outcome\":\"interrupted\",\"error\":\"interrupted by SIGINT\","
                        "\"status\":200,\"bytes\":1000,\"wire_bytes\":400,\"elapsed_ns\":8000000,"
                        "\"rate_bps\":1000000,"),
              std::string::npos);
    interrupted.status = 0;
    EXPECT_EQ(endEvent(someSecond, interrupted).find("rate_bps"), std::string::npos);

    // A zero measured time has no rate ("unknown" on the final line).
    EndFacts instant = ok;
    instant.elapsedNs = 0;
    EXPECT_EQ(endEvent(someSecond, instant).find("rate_bps"), std::string::npos);

    struct Row {
        Ending ending;
        bool timedOut;
        int status;
        const char* outcome;
    };
    // clang-format off
    const Row rows[] = {
        {Ending::BodyFailed, false, 200, "body_failed"},
        {Ending::FailedBeforeHead, false, 0, "failed_before_head"},
        {Ending::BadStatus, false, 404, "bad_status"},
        {Ending::NotParsed, false, 0, "invalid_url"},
        {Ending::RedirectFailed, false, 302, "redirect_failed"},
        {Ending::FailedBeforeHead, true, 0, "timeout"},
        {Ending::BodyFailed, true, 200, "timeout"},
    };
    // clang-format on
    for (const Row& row : rows) {
        EndFacts failed;
        failed.index = 3;
        failed.ending = row.ending;
        failed.timedOut = row.timedOut;
        failed.status = row.status;
        failed.error = "why";
        std::string line = endEvent(someSecond, failed);
        SCOPED_TRACE(line);
        EXPECT_NE(line.find(std::string("\"index\":3,\"outcome\":\"") + row.outcome +
                            "\",\"error\":\"why\","),
                  std::string::npos);
        EXPECT_EQ(line.find("rate_bps"), std::string::npos);
        EXPECT_EQ(line.find("\"status\"") != std::string::npos, row.status > 0);
        EXPECT_EQ(line.find("elapsed_ns") != std::string::npos, row.status > 0);
        EXPECT_NE(line.find("\"phases_ns\":{}}"), std::string::npos);
    }
}

TEST(EventLines, FinishEventByHowTheRunEnded) {
    struct Row {
        FinishFacts facts;
        const char* members; // after "event"
    };
    // clang-format off
    const Row rows[] = {
        {{false, 3, 2, 1, 500}, R"("status":"finished","exit":3,"ok":2,"failed":1,"elapsed_ns":500)"},
        {{true, 1, 0, 1, 500}, R"("status":"stopped","exit":1,"ok":0,"failed":1,"elapsed_ns":500)"},
        {{false, 130, 1, 2, 500, SIGINT, 2},
         R"("status":"interrupted","exit":130,"ok":1,"failed":2,"interrupted":2,"signal":"SIGINT","elapsed_ns":500)"},
        {{false, 143, 0, 1, 500, SIGTERM, 1},
         R"("status":"interrupted","exit":143,"ok":0,"failed":1,"interrupted":1,"signal":"SIGTERM","elapsed_ns":500)"},
        // A fatal stop while the interrupt winds the run down.
        {{true, 1, 0, 1, 500, SIGINT, 1},
         R"("status":"stopped","exit":1,"ok":0,"failed":1,"interrupted":1,"signal":"SIGINT","elapsed_ns":500)"},
    };
    // clang-format on
    for (const Row& row : rows)
        EXPECT_EQ(finishEvent(someSecond, row.facts),
                  std::string(R"({"ts":"2026-12-15T19:20:01.000000000Z","event":"finish",)") +
                      row.members + "}\n");
}

TEST(EventLines, AddressesWithPorts) {
    EXPECT_EQ(addressAndPort("127.0.0.1", 80), "127.0.0.1:80");
    EXPECT_EQ(addressAndPort("::1", 443), "[::1]:443");
    EXPECT_EQ(addressAndPort("fe80::1%eth0", 8080), "[fe80::1%eth0]:8080");
}

TEST(EventLines, RunEventShowsEveryOptionAndNoHeaderValue) {
    auto parsed =
        parseOptions({"-header", "X-Token: hunter2", "-max-time", "1m30s", "-4", "-resolve",
                      "h:80:127.0.0.1", "-events", "e.jsonl", "-parallel", "8", "u"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed));
    RunFacts run{"dlrate 1.1", "8.14.1", "probe", 1, {}, optionsInForce(std::get<Options>(parsed))};
    std::string line = runEvent(someSecond, run);
    EXPECT_EQ(line.find("hunter2"), std::string::npos);
    EXPECT_NE(
        line.find("\"schema\":1,\"tool\":\"dlrate 1.1\",\"libcurl\":\"8.14.1\","
                  "\"host\":\"probe\",\"urls\":1,\"inputs\":[],"
                  "\"options\":{\"4\":true,\"6\":false,"
                  "\"cacert\":[],\"connect-timeout\":\"30s\",\"cpuprofile\":\"\","
                  "\"events\":\"e.jsonl\","
                  "\"fail\":false,\"gzip\":true,\"head-timeout\":\"0s\","
                  "\"header\":[\"X-Token\"],\"http3\":false,\"input\":\"\",\"keep-going\":false,"
                  "\"live\":false,\"location\":false,\"max-redirects\":10,"
                  "\"max-time\":\"1m30s\",\"memprofile\":\"\",\"parallel\":8,"
                  "\"quiet\":false,"
                  "\"resolve\":[\"h:80:127.0.0.1\"],\"stall-timeout\":\"0s\","
                  "\"version\":false,\"why\":false}}\n"),
        std::string::npos)
        << line;

    // Every option of the usage text, and nothing else.
    std::vector<std::string> usageNames, shownNames;
    std::string usage = usageText("dlrate");
    std::regex entry(R"(\n  -([^ \t\n]+))");
    for (std::sregex_iterator it(usage.begin(), usage.end(), entry), end; it != end; ++it)
        usageNames.push_back((*it)[1]);
    for (const ShownOption& option : run.options) shownNames.emplace_back(option.name);
    EXPECT_EQ(shownNames, usageNames);
}

// -input is repeatable, but the options' "input" stays text (fields never change type): the first
// file, "" for none; "inputs" lists them all.
TEST(EventLines, RunEventKeepsInputTextAndListsEveryFile) {
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"u"}, R"("inputs":[],)" + std::string(R"("input":"")")},
        {{"-input", "a.txt", "-input", "-", "-input=b\x01"},
         R"("inputs":["a.txt","-","b\\x01"],)" + std::string(R"("input":"a.txt")")},
    };
    for (const auto& [args, want] : rows) {
        auto parsed = parseOptions(args);
        ASSERT_TRUE(std::holds_alternative<Options>(parsed));
        const Options& options = std::get<Options>(parsed);
        RunFacts run{"dlrate 1.1", "8.14.1", "probe", 0, options.inputs, optionsInForce(options)};
        std::string line = runEvent(someSecond, run);
        std::string inputs = want.substr(0, want.find("],") + 2);
        std::string input = want.substr(want.find("],") + 2);
        EXPECT_NE(line.find(R"("urls":0,)" + inputs + R"("options":)"), std::string::npos) << line;
        EXPECT_NE(line.find(input + R"(,"keep-going")"), std::string::npos) << line;
    }
}

} // namespace
} // namespace dlrate
