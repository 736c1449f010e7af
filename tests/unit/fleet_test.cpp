#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/table.h"
#include "report/model/fleet.h"

namespace dlrate::report {
namespace {

constexpr int64_t second = 1000000000;
constexpr int64_t epoch = 1765826400 * second; // any wall clock: only differences count

// A finished transfer with its wall-clock times in seconds since `epoch`; progress events as
// (second, bytes).
TransferReport transfer(const std::string& url, double start, double head, double end, double bytes,
                        std::vector<std::pair<double, double>> progress = {}) {
    auto at = [](double s) { return epoch + int64_t(s * 1e9); };
    TransferReport t;
    t.url = url;
    t.status = TransferReport::Status::Done;
    t.startWallNs = at(start);
    t.headWallNs = at(head);
    t.endWallNs = at(end);
    t.bytes = bytes;
    t.rateBps = uint64_t(bytes * 8 / (end - head));
    for (auto [s, b] : progress) t.wallProgress.emplace_back(at(s), b);
    return t;
}

RunReport run(const std::string& file, const std::string& host,
              std::vector<TransferReport> transfers) {
    RunReport r;
    r.name = file;
    r.host = host;
    r.exactBytes = r.hasPhases = r.hasWallClock = true;
    for (size_t i = 0; i < transfers.size(); i++) transfers[i].index = int64_t(i + 1);
    r.transfers = std::move(transfers);
    return r;
}

WallWindow window(double from, double to) {
    return {epoch + int64_t(from * 1e9), epoch + int64_t(to * 1e9)};
}

// Nothing before the head, the exact figures at each event, a steady rate between them.
TEST(ReportFleet, BytesWithinAWindow) {
    auto t = transfer("u", 9, 10, 12.5, 400, {{11, 100}, {12, 300}});
    struct Row {
        double from, to, bytes;
    };
    const Row rows[] = {
        {0, 10, 0},          // before the head
        {10, 11, 100},       // head to the first progress event
        {10.5, 11.5, 150},   // half of each of two stretches
        {11.25, 11.75, 100}, // within one stretch: 200 B/s
        {12, 20, 100},       // the last stretch, and nothing after the end
        {0, 100, 400},       // the whole transfer
    };
    for (const auto& row : rows)
        EXPECT_DOUBLE_EQ(bytesWithin(t, window(row.from, row.to)), row.bytes)
            << row.from << " to " << row.to;

    TransferReport noHead = t;
    noHead.headWallNs.reset();
    EXPECT_EQ(bytesWithin(noHead, window(0, 100)), 0);
    // A progress event out of time order (a crafted file) is dropped, not counted backwards.
    TransferReport crafted = transfer("u", 0, 0, 10, 1000, {{5, 500}, {3, 900}});
    EXPECT_DOUBLE_EQ(bytesWithin(crafted, window(0, 5)), 500);
    EXPECT_DOUBLE_EQ(bytesWithin(crafted, window(0, 10)), 1000);
}

// Three hosts at steady rates: A 1000 B/s over 0-10 s, B 2000 B/s over 2-12 s, C 1000 B/s over
// 1-8 s. They all measured from 2 to 8 s.
TEST(ReportFleet, AggregateCountsOnlyTheSecondsEveryHostWasMeasuring) {
    std::vector<RunReport> runs = {
        run("a.events", "probe-a", {transfer("u1", 0, 0, 10, 10000)}),
        run("b.events", "probe-b", {transfer("u1", 2, 2, 12, 20000)}),
        run("c.events", "probe-c", {transfer("u1", 1, 1, 8, 7000)}),
    };
    Fleet fleet = mergeRuns(runs);
    ASSERT_TRUE(fleet.overlap);
    EXPECT_EQ(fleet.overlap->from, window(2, 8).from);
    EXPECT_EQ(fleet.overlap->to, window(2, 8).to);
    ASSERT_EQ(fleet.hosts.size(), 3u);
    const double overlapBytes[] = {6000, 12000, 6000};
    const uint64_t wholeRate[] = {8000, 16000, 8000};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_NEAR(fleet.hosts[i].overlapBytes, overlapBytes[i], 1e-6) << i;
        EXPECT_EQ(fleet.hosts[i].rateBps(), wholeRate[i]) << i;
    }
    EXPECT_NEAR(fleet.overlapBytes, 24000, 1e-6);
    EXPECT_EQ(fleet.overlapRateBps(), 32000u); // 24000 B * 8 over 6 s
    EXPECT_EQ(fleet.bytes, 37000);
    EXPECT_EQ(fleet.transfers, 3u);
    EXPECT_EQ(fleet.ok, 3u);
}

// Interpolated bytes have fractions; each host's figure is whole and the fleet's is their sum, as
// a reader adding up the rows would expect (0.6 + 0.6 rounds to 1 + 1, not to 1).
TEST(ReportFleet, TheFleetsOverlapBytesAreTheSumOfTheHostsShown) {
    std::vector<RunReport> runs = {
        run("a.events", "a", {transfer("u", 0, 0, 10, 1006)}), // 100.6 B/s
        run("b.events", "b", {transfer("u", 9, 9, 19, 1006)}), // overlap 9-10 s
    };
    Fleet fleet = mergeRuns(runs);
    ASSERT_TRUE(fleet.overlap);
    EXPECT_EQ(fleet.hosts[0].overlapBytes, 101);
    EXPECT_EQ(fleet.hosts[1].overlapBytes, 101);
    EXPECT_EQ(fleet.overlapBytes, 202);
    std::ostringstream json;
    writeJsonLines(json, fleet);
    std::istringstream lines(json.str());
    std::string line;
    int64_t hosts = 0, together = -1;
    while (std::getline(lines, line)) {
        auto record = nlohmann::json::parse(line);
        if (record["type"] == "host") hosts += record["overlap_bytes"].get<int64_t>();
        if (record["type"] == "fleet") together = record["overlap_bytes"].get<int64_t>();
    }
    EXPECT_EQ(together, hosts);
}

TEST(ReportFleet, NoOverlapWhenSomeHostsNeverMeasuredTogether) {
    struct Case {
        const char* why;
        std::vector<RunReport> runs;
    };
    TransferReport unended = transfer("u", 1, 1, 2, 10);
    unended.endWallNs.reset();
    unended.status = TransferReport::Status::Unfinished;
    const Case cases[] = {
        {"one after the other",
         {run("a", "a", {transfer("u", 0, 0, 5, 10)}),
          run("b", "b", {transfer("u", 6, 6, 9, 10)})}},
        {"touching only at an instant",
         {run("a", "a", {transfer("u", 0, 0, 5, 10)}),
          run("b", "b", {transfer("u", 5, 5, 9, 10)})}},
        {"a host without an ended transfer",
         {run("a", "a", {transfer("u", 0, 0, 5, 10)}), run("b", "b", {unended})}},
    };
    for (const auto& c : cases) {
        Fleet fleet = mergeRuns(c.runs);
        EXPECT_FALSE(fleet.overlap) << c.why;
        EXPECT_FALSE(fleet.overlapRateBps()) << c.why;
        std::ostringstream json;
        writeJsonLines(json, fleet);
        std::istringstream lines(json.str());
        std::string line;
        while (std::getline(lines, line)) {
            auto record = nlohmann::json::parse(line);
            if (record["type"] == "fleet") {
                EXPECT_TRUE(record["overlap_rate_bps"].is_null());
            }
            if (record["type"] == "host") {
                EXPECT_TRUE(record["overlap_bytes"].is_null());
            }
        }
    }
}

// Rows and CSV columns are told apart by name alone; a host name several runs share names none
// of them alone, each gets its file (the fleet recipe's ssh destination) after it.
TEST(ReportFleet, HostsAreNamedByTheirRunEventAndKeptApart) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> runs; // file, host name
        std::vector<std::string> names;
    };
    // clang-format off
    const Case cases[] = {
        {"hosts of their own", {{"a.events", "alpha"}, {"b.events", "beta"}}, {"alpha", "beta"}},
        {"probes cloned from one image",
         {{"out/root@10.0.0.1.events", "vm"}, {"out/other.events", "probe"}, {"out/root@10.0.0.2.events", "vm"}},
         {"vm (root@10.0.0.1)", "probe", "vm (root@10.0.0.2)"}},
        {"two tasks on one node", {{"r/77_0.events", "node1"}, {"r/77_1", "node1"}},
         {"node1 (77_0)", "node1 (77_1)"}},
        {"no host name", {{"three.events", ""}, {"three.events", ""}}, {"three.events", "three.events #2"}},
        {"one file name in two folders", {{"a/x.events", "vm"}, {"b/x.events", "vm"}},
         {"vm (x)", "vm (b/x.events)"}},
        {"one file three times",
         {{"two.events", "probe"}, {"two.events", "probe"}, {"two.events", "probe"}},
         {"probe (two)", "probe (two.events)", "probe (two.events #2)"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<RunReport> runs;
        for (const auto& [file, host] : c.runs) runs.push_back(run(file, host, {}));
        Fleet fleet = mergeRuns(runs);
        std::vector<std::string> names;
        for (const HostFigures& h : fleet.hosts) names.push_back(h.host);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

// A URL fetched twice in a run has a row per occurrence; a host that did not fetch a URL has no
// transfer in its row.
TEST(ReportFleet, UrlRowsLineUpEachHostsTransfers) {
    std::vector<RunReport> runs = {
        run("a", "a",
            {transfer("u1", 0, 0, 1, 1), transfer("u2", 0, 0, 1, 2), transfer("u1", 0, 0, 1, 3)}),
        run("b", "b", {transfer("u2", 0, 0, 1, 4), transfer("u3", 0, 0, 1, 5)}),
    };
    Fleet fleet = mergeRuns(runs);
    struct Row {
        std::string url;
        size_t occurrence;
        double bytesA, bytesB; // -1: no transfer
    };
    const Row expected[] = {{"u1", 1, 1, -1}, {"u2", 1, 2, 4}, {"u1", 2, 3, -1}, {"u3", 1, -1, 5}};
    ASSERT_EQ(fleet.urls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        const UrlRow& row = fleet.urls[i];
        EXPECT_EQ(row.url, expected[i].url) << i;
        EXPECT_EQ(row.occurrence, expected[i].occurrence) << i;
        auto bytes = [](const TransferReport* t) { return t ? t->bytes : -1; };
        EXPECT_EQ(bytes(row.byHost[0]), expected[i].bytesA) << i;
        EXPECT_EQ(bytes(row.byHost[1]), expected[i].bytesB) << i;
    }
}

// The chart's bins hold every byte of each host, on one clock from the earliest start.
TEST(ReportFleet, HostBinsShareOneClockAndKeepEveryByte) {
    std::vector<RunReport> runs = {
        run("a", "a", {transfer("u", 0, 0.5, 10, 10000, {{3, 2000}, {7, 9000}})}),
        run("b", "b", {transfer("u", 2, 2, 12.3, 20000), transfer("v", 2, 3, 4, 77)}),
    };
    Fleet fleet = mergeRuns(runs);
    HostBins bins = hostThroughput(fleet, 30);
    EXPECT_DOUBLE_EQ(bins.span, 12.3);
    EXPECT_DOUBLE_EQ(bins.width, 0.5);
    ASSERT_TRUE(bins.overlap);
    EXPECT_DOUBLE_EQ(bins.overlap->first, 2);
    EXPECT_DOUBLE_EQ(bins.overlap->second, 10);
    const double total[] = {10000, 20077};
    for (size_t h = 0; h < 2; h++) {
        ASSERT_EQ(bins.bytes[h].size(), 25u);
        double sum = std::accumulate(bins.bytes[h].begin(), bins.bytes[h].end(), 0.0);
        EXPECT_NEAR(sum, total[h], 1e-6) << h;
    }
    EXPECT_DOUBLE_EQ(bins.bytes[0][0], 0);                       // before its head
    EXPECT_NEAR(bins.mbps(1, 24), 20000 / 10.3 * 8 / 1e6, 1e-9); // the last bin, 0.3 s long
}

// Two hosts at 20 Mbit/s; one read its last 100 kB in the half millisecond after its last
// progress event. That sliver of a last bin sets no scale and is not drawn, and the chart says so.
TEST(ReportFleet, ALastBinCutShortSetsNoScale) {
    auto steady = [](double end, double tail) {
        std::vector<std::pair<double, double>> progress;
        for (int s = 1; s <= 10; s++) progress.emplace_back(s, 2.5e6 * s);
        return transfer("u", 0, 0, end, 25e6 + tail, progress);
    };
    std::vector<RunReport> runs = {run("a", "a", {steady(10, 0)}),
                                   run("b", "b", {steady(10.0005, 1e5)})};
    HostBins bins = hostThroughput(mergeRuns(runs), 120);
    ASSERT_EQ(bins.bytes[1].size(), 101u);
    EXPECT_DOUBLE_EQ(bins.width, 0.1);
    EXPECT_TRUE(bins.cutShort(100));
    EXPECT_NEAR(bins.mbps(1, 100), 1600, 1e-3); // 100 kB over its own 0.5 ms
    EXPECT_FALSE(bins.drawn(1, 100));
    EXPECT_NEAR(bins.topMbps(), 20, 1e-6);
    for (size_t i = 0; i < 100; i++) EXPECT_TRUE(bins.drawn(0, i) && bins.drawn(1, i)) << i;

    std::ostringstream page;
    writeHtml(page, mergeRuns(runs));
    std::string html = page.str();
    auto chart = html.substr(html.find("<svg class=\"chart hosts\""));
    chart = chart.substr(0, chart.find("</svg>"));
    EXPECT_NE(chart.find(">50</text>"), std::string::npos); // 20 Mbit/s under a scale of 50
    EXPECT_EQ(chart.find(">100</text>"), std::string::npos);
    EXPECT_NE(html.find("The last bin, the 0.0005 s before the last byte, is not drawn for b:"),
              std::string::npos);
}

// Host names become CSV columns: a name with a comma or a formula's first character stays one
// quoted, inert cell.
TEST(ReportFleet, CsvColumnsPerHostAreQuoted) {
    std::vector<RunReport> runs = {
        run("a", "=cmd,x", {transfer("u", 0, 0, 1, 1)}),
        run("b", "b", {transfer("u", 0, 0, 1, 2)}),
    };
    std::ostringstream csv;
    writeCsv(csv, mergeRuns(runs));
    std::string header = csv.str().substr(0, csv.str().find('\n'));
    EXPECT_NE(header.find(",\"'=cmd,x status\",\"'=cmd,x rate_bps\",b status,b rate_bps"),
              std::string::npos)
        << header;
    EXPECT_NE(csv.str().find("\nurl,,,,,,,,,,,,,,,,,,u,1,done,8,done,16\n"), std::string::npos)
        << csv.str();
}

} // namespace
} // namespace dlrate::report
