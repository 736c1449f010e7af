/*
 * Checks the figures that sum up a run and the order of the table built from it. Percentiles are
 * tested directly on vectors through spreadOf and nearestRank. The other tests write a run as JSON
 * lines, let eventsOf put the run event in front, and pass the stream through readRun. Its result
 * goes to summarise for the totals and spreads, or to writeTable, whose text is read back to see
 * the row order.
 */
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "report/figures/summary.h"
#include "report/formats/check.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/table.h"
#include "report/report_options.h"

namespace dlrate::report {
namespace {

// The nearest rank: the p-th percentile of n sorted values is the one at rank ceil(p * n / 100).
TEST(ReportSummary, NearestRankPercentiles) {
    struct Row {
        std::vector<int64_t> values; // in any order
        int64_t min, p50, p90, p99, max;
    };
    // clang-format off
    const Row rows[] = {
        {{7}, 7, 7, 7, 7, 7},                                    // n = 1: every rank is 1
        {{2, 1}, 1, 1, 2, 2, 2},                                 // ceil(0.5 * 2) = 1
        {{3, 1, 2}, 1, 2, 3, 3, 3},                              // ceil(1.5) = 2
        {{4, 3, 2, 1}, 1, 2, 4, 4, 4},                           // ceil(3.6) = 4
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 10, 50, 90, 100, 100}, // 9 is exact
        {{-5, INT64_MAX, INT64_MIN, 0}, INT64_MIN, -5, INT64_MAX, INT64_MAX, INT64_MAX},
    };
    // clang-format on
    for (const auto& row : rows) {
        // The rows are const and mostly unsorted, so spreadOf has to do the ordering itself. In
        // the last row the sorted values are INT64_MIN, -5, 0, INT64_MAX: p50 is rank 2, hence -5,
        // and p90 is rank ceil(3.6) = 4.
        auto s = spreadOf(row.values);
        ASSERT_TRUE(s);
        EXPECT_EQ((std::vector<int64_t>{s->min, s->p50, s->p90, s->p99, s->max}),
                  (std::vector<int64_t>{row.min, row.p50, row.p90, row.p99, row.max}));
        EXPECT_EQ(s->count, row.values.size());
    }
    // No values means no spread at all, rather than one filled with zeros.
    EXPECT_FALSE(spreadOf(std::vector<int64_t>{}));

    // Below 100 values p99 is the largest; from 100 on it is rank ceil(0.99 n).
    for (size_t n : {2u, 50u, 99u, 100u, 101u, 1000u}) {
        std::vector<uint64_t> values;
        // The values are 1 to n in order, so each value equals its own rank and the expected rank
        // can be compared directly.
        for (size_t i = 1; i <= n; i++) values.push_back(i);
        // Adding 99 before the integer division rounds up: n = 100 gives 9999 / 100 = 99, and n =
        // 101 gives 10098 / 100 = 100.
        size_t p99 = (99 * n + 99) / 100;
        EXPECT_EQ(spreadOf(values)->p99, p99) << n;
        // The formula would give rank 0 for p = 0, which does not exist; the lowest rank is 1.
        EXPECT_EQ(nearestRank(values, 0), 1u);
        EXPECT_EQ(nearestRank(values, 100), n);
    }
}

std::istringstream eventsOf(const std::string& body) {
    return std::istringstream(R"({"event":"run","schema":1})"
                              "\n" +
                              body);
}

// Counts, and each figure over the transfers that have it.
TEST(ReportSummary, RunFigures) {
    // Transfer 4 has progress but no end, so it is unfinished and brings its 11 bytes. The end at
    // 00:00:05 stands before the one at 00:00:04, so the span must come from the latest time and
    // not from the last line.
    auto in = eventsOf(
        R"({"ts":"2026-01-01T00:00:01Z","event":"start","index":1}
{"ts":"2026-01-01T00:00:02Z","event":"start","index":2}
{"ts":"2026-01-01T00:00:02Z","event":"start","index":3}
{"ts":"2026-01-01T00:00:02Z","event":"start","index":4}
{"ts":"2026-01-01T00:00:03Z","event":"end","index":1,"outcome":"ok","bytes":1000,"rate_bps":800,"phases_ns":{"queue":5,"connect":20,"tls":50,"ttfb":90}}
{"ts":"2026-01-01T00:00:05Z","event":"end","index":2,"outcome":"ok","bytes":3000,"rate_bps":100,"phases_ns":{"queue":5,"lookup":10,"connect":15,"ttfb":30}}
{"ts":"2026-01-01T00:00:04Z","event":"end","index":3,"outcome":"body_failed","bytes":500,"phases_ns":{"ttfb":60}}
{"event":"progress","index":4,"second":1,"bytes":11}
)");
    RunSummary s = summarise(readRun("r", in));
    EXPECT_EQ((std::vector<size_t>{s.transfers, s.ok, s.failed, s.unfinished}),
              (std::vector<size_t>{4, 2, 1, 1}));
    EXPECT_EQ(s.bytes, 4511);    // every body byte, failed and unfinished ones included
    EXPECT_EQ(s.spanSeconds, 4); // 00:00:01 to 00:00:05
    EXPECT_EQ(s.aggregateMbps, 4511 * 8 / 4.0 / 1e6);
    // The spreads are optional and are dereferenced below, so a missing one has to stop the test
    // here.
    ASSERT_TRUE(s.rateBps && s.ttfbNs && s.connectNs && s.tlsNs);
    // Only transfers 1 and 2 have a rate; with two values p50 is rank 1, the lower one.
    EXPECT_EQ(
        (std::vector<uint64_t>{s.rateBps->min, s.rateBps->p50, s.rateBps->max, s.rateBps->count}),
        (std::vector<uint64_t>{100, 100, 800, 2}));
    // The failed transfer's 60 counts here, since it did get a first byte; it is the middle of 30,
    // 60 and 90.
    EXPECT_EQ((std::vector<int64_t>{s.ttfbNs->min, s.ttfbNs->p50, s.ttfbNs->max}),
              (std::vector<int64_t>{30, 60, 90}));
    EXPECT_EQ((std::vector<int64_t>{s.connectNs->min, s.connectNs->max}),
              (std::vector<int64_t>{5, 15})); // 15 - 10 (lookup), 20 - 5 (queue)
    EXPECT_EQ(s.tlsNs->count, 1u);
    // Phase times are running totals, so the TLS share is 50 - 20 (connect) = 30.
    EXPECT_EQ(s.tlsNs->min, 30);
}

// The table's rows in each order: slowest first, those without the figure last, by index.
TEST(ReportSummary, TableSortOrders) {
    // By rate, 3 and 5 tie at 100 and keep index order, then comes 1 at 500, then 2 and 4, which
    // have none. For ttfb slowest means largest: 2 and 3 at 70, then 5, 1, and 4 without a value.
    auto in = eventsOf(
        R"({"event":"end","index":1,"outcome":"ok","rate_bps":500,"phases_ns":{"ttfb":10}}
{"event":"end","index":2,"outcome":"timeout","phases_ns":{"ttfb":70}}
{"event":"end","index":3,"outcome":"ok","rate_bps":100,"phases_ns":{"ttfb":70}}
{"event":"end","index":4,"outcome":"failed_before_head"}
{"event":"end","index":5,"outcome":"ok","rate_bps":100,"phases_ns":{"ttfb":20}}
)");
    std::vector<RunReport> runs = {readRun("r", in)};
    struct Row {
        SortOrder order;
        std::string indices;
    };
    for (const Row& row : {Row{SortOrder::Index, "1 2 3 4 5"}, Row{SortOrder::Rate, "3 5 1 2 4"},
                           Row{SortOrder::Ttfb, "2 3 5 1 4"}}) {
        std::ostringstream out;
        writeTable(out, runs, false, row.order);
        std::istringstream lines(out.str());
        std::string line, indices;
        std::getline(lines, line); // the header
        // Stops after five rows so that anything the table prints below them is not taken for an
        // index.
        for (int i = 0; i < 5 && std::getline(lines, line); i++) {
            std::string index;
            // Extraction skips leading blanks and ends at the next one, so column padding does not
            // matter.
            std::istringstream(line) >> index;
            indices += (indices.empty() ? "" : " ") + index;
        }
        const std::string& expected = row.indices;
        EXPECT_EQ(indices, expected) << out.str();
    }
}

} // namespace
} // namespace dlrate::report
