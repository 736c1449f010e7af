// The HTML page's figures (pure, from a small model) and the page itself.
#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

#include "hostile_run.h"
#include "report/figures/run_figures.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/html_charts.h"
#include "report/formats/json_lines.h"
#include "report/formats/svg.h"
#include "report/formats/table.h"
#include "report/model/run_report.h"

namespace dlrate::report {
namespace {

using Status = TransferReport::Status;
constexpr int64_t second = 1000000000;

RunReport runOf(const std::string& text, const std::string& name = "r") {
    std::istringstream in(text);
    return readRun(name, in);
}

std::string pageOf(const std::vector<RunReport>& runs) {
    std::ostringstream out;
    writeHtml(out, runs);
    return out.str();
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TransferReport finished(int64_t index, double seconds, double bytes,
                        std::vector<std::pair<int64_t, double>> progress = {}) {
    TransferReport t;
    t.index = index;
    t.url = "http://h/" + std::to_string(index);
    t.status = Status::Done;
    t.seconds = seconds;
    t.bytes = bytes;
    t.averageMbps = bytes * 8 / seconds / 1e6;
    t.progress = std::move(progress);
    return t;
}

// A transfer as an events file gives it: on the wall clock, with exact bytes.
TransferReport exactTransfer(int64_t index, int64_t startNs, int64_t headNs, int64_t elapsedNs,
                             double bytes, std::vector<std::pair<int64_t, double>> progress = {}) {
    TransferReport t = finished(index, double(elapsedNs) / 1e9, bytes, std::move(progress));
    t.startWallNs = startNs;
    t.headWallNs = headNs;
    t.endWallNs = headNs + elapsedNs;
    t.elapsedNs = elapsedNs;
    t.outcome = "ok";
    t.phases.queue = 1000;
    t.phases.ttfb = headNs - startNs;
    t.phases.total = headNs - startNs + elapsedNs;
    return t;
}

// The step chart's stretches: the last one, from the last progress line to the end, has the
// transfer's real rate, also when that line was written by the transfer's very last write.
TEST(HtmlFigures, StretchesOfATransfer) {
    struct Row {
        const char* what;
        TransferReport t;
        bool rounded;
        std::vector<double> mbps; // of each stretch
        double lastTo;
    };
    // clang-format off
    const Row rows[] = {
        {"steady, ends mid-second", finished(1, 2.5, 2500000, {{1, 1000000}, {2, 2000000}}), false, {8, 8, 8}, 2.5},
        // Its last write came just after second 3 and printed the line: the end is that line.
        {"last line at the end", finished(1, 3.0001, 3000000, {{1, 1000000}, {2, 2000000}, {3, 3000000}}), false,
         {8, 8, 1000000 * 8 / 1.0001 / 1e6}, 3.0001},
        {"rounded line just above the end", finished(1, 3.0001, 2996000, {{1, 1000000}, {2, 2000000}, {3, 3000000}}),
         true, {8, 8, 996000 * 8 / 1.0001 / 1e6}, 3.0001},
        {"rounded, but exact figures", finished(1, 3.0001, 2996000, {{1, 1000000}, {2, 2000000}, {3, 2990000}}),
         false, {8, 8, 7.92, 6000 * 8 / 0.0001 / 1e6}, 3.0001},
        {"no progress lines", finished(1, 0.5, 500000), false, {8}, 0.5},
        {"zero time", finished(1, 0, 10), false, {}, 0},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto got = stretches(bodyPoints(row.t, row.rounded));
        ASSERT_EQ(got.size(), row.mbps.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_NEAR(got[i].mbps, row.mbps[i], 1e-9 * row.mbps[i]) << i;
        if (!got.empty()) {
            EXPECT_DOUBLE_EQ(got.back().to, row.lastTo);
        }
    }
    // An unfinished transfer from a capture ends at its last progress line.
    TransferReport open = finished(1, 9, 9, {{1, 1000000}});
    open.status = Status::Unfinished;
    open.seconds.reset();
    EXPECT_EQ(stretches(bodyPoints(open, true)).size(), 1u);
}

// The sum of all transfers: exact totals, each transfer at its place on the wall clock, and
// bytes between points spread evenly.
TEST(HtmlFigures, AggregateThroughput) {
    RunReport run;
    run.exactBytes = run.hasPhases = run.hasWallClock = true;
    run.startWallNs = 100 * second;
    // 4 s at 2 MB/s from its head at 1 s; 1 MB in 0.5 s from 2 s; one that failed before its head.
    run.transfers.push_back(exactTransfer(1, 100 * second, 101 * second, 4 * second, 8000000,
                                          {{1, 2000000}, {2, 4000000}, {3, 6000000}}));
    run.transfers.push_back(exactTransfer(2, 100 * second, 102 * second, second / 2, 1000000));
    TransferReport failed;
    failed.index = 3;
    failed.status = Status::Error;
    failed.startWallNs = 100 * second;
    run.transfers.push_back(failed);

    TimeBins bins = aggregateThroughput(run, 10);
    EXPECT_TRUE(bins.wallClock);
    EXPECT_DOUBLE_EQ(bins.span, 5);
    EXPECT_DOUBLE_EQ(bins.width, 0.5);
    std::vector<double> expected = {0, 0, 1e6, 1e6, 1e6 + 1e6, 1e6, 1e6, 1e6, 1e6, 1e6};
    ASSERT_EQ(bins.bytes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_DOUBLE_EQ(bins.bytes[i], expected[i]) << i;
    EXPECT_DOUBLE_EQ(bins.mbps(4), 32);

    // From standard output every transfer starts at 0; a partial last bin counts its own time.
    RunReport capture;
    capture.transfers = {finished(1, 2.5, 2500000, {{1, 1000000}, {2, 2000000}}),
                         finished(2, 0.25, 1000000)};
    bins = aggregateThroughput(capture, 2);
    EXPECT_FALSE(bins.wallClock);
    EXPECT_DOUBLE_EQ(bins.width, 2);
    ASSERT_EQ(bins.bytes.size(), 2u);
    EXPECT_DOUBLE_EQ(bins.bytes[0], 3000000);
    EXPECT_DOUBLE_EQ(bins.bytes[1], 500000);
    EXPECT_DOUBLE_EQ(bins.mbps(1), 8); // 0.5 MB over the 0.5 s of the last bin
}

TEST(HtmlFigures, BinWidths) {
    struct Row {
        double span;
        size_t maxBins;
        double width;
    };
    const Row rows[] = {
        {0, 120, 1}, {8.36, 120, 0.1}, {12, 120, 0.1}, {12.1, 120, 0.2}, {3600, 120, 50}};
    for (const auto& row : rows) EXPECT_DOUBLE_EQ(binWidth(row.span, row.maxBins), row.width);
    EXPECT_LE(1e300 / binWidth(1e300, 100), 100);
    EXPECT_LE(1e308 / binWidth(1e308, 100), 100);
}

TEST(HtmlFigures, RateHistogram) {
    struct Row {
        std::vector<double> mbps;
        bool logarithmic;
        std::string bins; // "from-to:count" each
    };
    // clang-format off
    const Row rows[] = {
        {{}, false, ""},
        {{5}, false, "5-5.5:1"},
        {{0, 0}, false, "0-0.1:2"},
        {{1, 2, 3, 12}, false, "1-2:1 2-3:1 3-4:1 4-5:0 5-6:0 6-7:0 7-8:0 8-9:0 9-10:0 10-11:0 11-12:0 12-13:1"},
        // A factor of 20 and more: a log scale, its steps finer the narrower the spread.
        {{50, 60, 1500}, true, "50-63:2 63-80:0 80-100:0 100-125:0 125-160:0 160-200:0 200-250:0 250-315:0 "
                              "315-400:0 400-500:0 500-630:0 630-800:0 800-1000:0 1000-1250:0 1250-1600:1"},
        {{0.01, 0.5, 99}, true, "0.01-0.016:1 0.016-0.025:0 0.025-0.04:0 0.04-0.063:0 0.063-0.1:0 0.1-0.16:0 "
                               "0.16-0.25:0 0.25-0.4:0 0.4-0.63:1 0.63-1:0 1-1.6:0 1.6-2.5:0 2.5-4:0 4-6.3:0 "
                               "6.3-10:0 10-16:0 16-25:0 25-40:0 40-63:0 63-100:1"},
        {{0.003, 1e6}, true, "0.002-0.005:1 0.005-0.01:0 0.01-0.02:0 0.02-0.05:0 0.05-0.1:0 0.1-0.2:0 0.2-0.5:0 0.5-1:0 "
                            "1-2:0 2-5:0 5-10:0 10-20:0 20-50:0 50-100:0 100-200:0 200-500:0 500-1000:0 "
                            "1000-2000:0 2000-5000:0 5000-10000:0 10000-20000:0 20000-50000:0 "
                            "50000-100000:0 100000-200000:0 200000-500000:0 500000-1000000:0 1000000-2000000:1"},
        {{1, NAN, INFINITY, -1, 2}, false, "1-1.1:1 1.1-1.2:0 1.2-1.3:0 1.3-1.4:0 1.4-1.5:0 1.5-1.6:0 1.6-1.7:0 "
                                          "1.7-1.8:0 1.8-1.9:0 1.9-2:0 2-2.1:1"},
    };
    // clang-format on
    for (const auto& row : rows) {
        Histogram h = rateHistogram(row.mbps);
        std::string got;
        for (const auto& bin : h.bins)
            got += (got.empty() ? "" : " ") + shortFigure(bin.from) + "-" + shortFigure(bin.to) +
                   ":" + std::to_string(bin.count);
        EXPECT_EQ(got, row.bins);
        EXPECT_EQ(h.logarithmic, row.logarithmic) << row.bins;
    }
}

TEST(HtmlFigures, SlowestFirst) {
    RunReport run;
    TransferReport unknownRate = finished(1, 0, 10);
    unknownRate.averageMbps.reset();
    TransferReport failed;
    failed.index = 5;
    failed.status = Status::Error;
    TransferReport open;
    open.index = 2;
    TransferReport exact = finished(3, 1, 1000000); // 8 Mbit/s, but the end event says 4
    exact.rateBps = 4000000;
    run.transfers = {unknownRate,           open, exact, finished(4, 1, 750000), failed,
                     finished(6, 1, 750000)};
    std::string got;
    for (const auto* t : slowestFirst(run)) got += std::to_string(t->index);
    EXPECT_EQ(got, "253461");

    // Small objects (every body under a second): by total time, longest first, from the phases
    // where the run has them; by rate, #3 would come first and #2 last.
    RunReport small;
    small.transfers = {finished(1, 0.2, 1000), finished(2, 0.5, 100000), finished(3, 0.1, 10)};
    EXPECT_TRUE(smallObjects(small));
    auto order = [](const RunReport& run) {
        std::string text;
        for (const auto* t : slowestFirst(run)) text += std::to_string(t->index);
        return text;
    };
    EXPECT_EQ(order(small), "213");
    small.transfers[2].phases.total = 900000000; // queued for most of it
    EXPECT_EQ(order(small), "321");
    small.transfers.push_back(finished(4, 1, 1000));
    EXPECT_FALSE(smallObjects(small));
    EXPECT_EQ(order(small), "3412");
}

// A bounded table: failures first, but never more than half of it while finished ones are left.
TEST(HtmlFigures, TableTransfers) {
    struct Row {
        size_t failed, done, rows, failedShown, doneShown;
    };
    const Row rows[] = {{0, 10000, 200, 0, 200}, {4, 196, 200, 4, 196}, {150, 9850, 200, 100, 100},
                        {300, 10, 200, 190, 10}, {300, 0, 200, 200, 0}, {3, 2, 200, 3, 2}};
    for (const auto& row : rows) {
        RunReport run;
        for (size_t i = 0; i < row.failed + row.done; i++) {
            // The failures come last by index: the table moves them up.
            TransferReport t = finished(int64_t(i + 1), 1, double(i));
            if (i >= row.done) t.status = Status::Error;
            run.transfers.push_back(t);
        }
        size_t failedShown = 0, doneShown = 0;
        for (const auto* t : tableTransfers(run, row.rows))
            (t->status == Status::Done ? doneShown : failedShown)++;
        EXPECT_EQ(failedShown, row.failedShown) << row.failed << " " << row.done;
        EXPECT_EQ(doneShown, row.doneShown) << row.failed << " " << row.done;
    }
}

TEST(HtmlFigures, PhaseSegments) {
    struct Row {
        PhaseTimes phases;
        std::string segments;
    };
    // clang-format off
    const Row rows[] = {
        {{1, 5, 9, 20, 21, 30, 100}, "queue 0-1 lookup 1-5 connect 5-9 TLS 9-20 wait 20-30 body 30-100"},
        {{1, {}, 9, {}, 10, 30, 100}, "queue 0-1 connect 1-9 wait 9-30 body 30-100"}, // an address, plain http
        {{0, 0, 0, {}, 0, 30, 30}, "wait 0-30"},                                      // a reused connection
        {{2, 7, {}, {}, {}, {}, 12}, "queue 0-2 lookup 2-7 failed 7-12"},             // refused
        {{}, ""},
    };
    // clang-format on
    for (const auto& row : rows) {
        std::string got;
        for (const auto& s : phaseSegments(row.phases))
            got += (got.empty() ? "" : " ") + std::string(s.name) + " " + std::to_string(s.from) +
                   "-" + std::to_string(s.to);
        EXPECT_EQ(got, row.segments);
    }
}

// Each part of the page says why it is empty, and the right reason.
TEST(HtmlPage, EmptyStates) {
    const std::string quiet = "Spawning download of  http://h/a index 1\n"
                              "time = 2.5s size = 2500000 for  http://h/a index 1 bps:  8000000\n"
                              "Download Finished\n";
    const std::string allFailed =
        "Spawning download of  http://h/a index 1\nerror for  http://h/a\n";
    const std::string shortOnes = "time = 0.2s size = 1000 for  http://h/a index 1 bps:  40000\n";
    RunReport shortEvents;
    shortEvents.exactBytes = shortEvents.hasPhases = shortEvents.hasWallClock = true;
    shortEvents.transfers = {exactTransfer(1, 0, second / 10, second / 5, 1000)};
    struct Row {
        const char* what;
        RunReport run;
        std::vector<std::string> shown; // text the page holds
        size_t charts;                  // SVG charts drawn
    };
    const Row rows[] = {
        {"no transfers", runOf(""), {"No transfers in this run."}, 0},
        {"-quiet capture",
         runOf(quiet),
         {"No progress lines: the run was -quiet", "-events FILE for exact figures",
          "There is no progress information", "known only from an events file"},
         2},
        {"all failed",
         runOf(allFailed),
         {"Every transfer failed before its body", "No transfer finished with a known rate."},
         0},
        {"under a second", runOf(shortOnes), {"Every transfer took under a second"}, 2},
        {"events without progress",
         shortEvents,
         {"Every transfer took under a second", "There is no progress information"},
         3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string page = pageOf({row.run});
        for (const auto& text : row.shown)
            EXPECT_NE(page.find(text), std::string::npos) << text << " not in:\n" << page;
        EXPECT_EQ(occurrences(page, "<svg"), row.charts);
    }
}

// Text from the input (URLs, run names, errors) reaches the page escaped twice over: as
// escapedText shows it, then with its markup as entities.
TEST(HtmlPage, InputTextEscaped) {
    RunReport run = runOf(fixtures::hostileCapture, fixtures::hostileRunName);
    run.transfers[1].error = "bad <\x1b> thing";
    std::string page = pageOf({run});
    fixtures::expectPrintableAscii(page);
    for (const char* part : {
             "<h2>runs/\\x1b[31ma\\x9b,&quot;x&quot;</h2>",
             "<title>#1 http://h/\\x1b]0;owned\\x07</title>",
             "<li><span style=\"background:#1f77b4\"></span>#1 http://h/\\x1b]0;owned\\x07</li>",
             "<td class=\"url\">http://h/caf\\xe9<br><span class=\"error\">bad &lt;\\x1b&gt; "
             "thing</span></td>",
             "<td class=\"url\">http://h/\\xc2\\x9b31m\\x0d&lt;b&gt;&amp;&quot;&#39;</td>",
         })
        EXPECT_NE(page.find(part), std::string::npos) << part;
}

// Each attribute of `markup` as (name, value), in order. Text from the input holds no raw quote.
std::vector<std::pair<std::string, std::string>> attributes(const std::string& markup) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t eq = markup.find("=\""); eq != std::string::npos; eq = markup.find("=\"", eq)) {
        size_t name = markup.find_last_of(" \n", eq) + 1, close = markup.find('"', eq + 2);
        out.emplace_back(markup.substr(name, eq - name), markup.substr(eq + 2, close - eq - 2));
        eq = close;
    }
    return out;
}

// Every coordinate of every chart inside its own box, whatever the figures.
TEST(HtmlPage, ChartsAtTheEdgesOfTheirFigures) {
    const std::string huge(308, '9'); // bytes, so many that 8 bits each overflow a double
    const std::string instant = "0." + std::string(299, '0') + "1s"; // 1e-300 s: infinite rate
    std::vector<RunReport> runs = {
        runOf("1 ; 1 ; 1 B ; unknown ; 1 ; u\n1 ; 3 ; 1 kB ; unknown ; 1 ; u\n"),
        runOf("1 ; 9000000000000000000 ; 1 B ; unknown ; 1 ; u\n"),
        runOf("1 ; 9223372036854775807 ; 1 B ; unknown ; 1 ; u\n"),
        runOf("1 ; 1 ; " + huge + " B ; unknown ; 1 ; u\n"),
        runOf("1 ; 0 ; 1 B ; unknown ; 1 ; u\ntime = " + instant +
              " size = 9000000000000000000 for  u index 1 bps:  unknown\n"),
        runOf("time = 2562047h47m16.854775807s size = 9000000000000000000 for  v index 1 "
              "bps:  18446744073709551615\ntime = 1s size = 1 for  w index 2 bps:  8\n"),
    };
    RunReport wall;
    wall.exactBytes = wall.hasPhases = wall.hasWallClock = true;
    wall.transfers = {exactTransfer(1, 0, 1, 1, 1),
                      exactTransfer(2, INT64_MAX / 4, INT64_MAX / 2, INT64_MAX / 4, 1e300)};
    runs.push_back(wall);
    // Wall clocks further apart than int64 holds.
    wall.transfers = {exactTransfer(1, INT64_MIN + 1, INT64_MIN + 2, 1, 1),
                      exactTransfer(2, INT64_MAX - 3, INT64_MAX - 2, 1, 1)};
    runs.push_back(wall);
    std::string page = pageOf(runs);
    size_t charts = 0, ticksChecked = 0;
    for (size_t at = page.find("<svg "); at != std::string::npos; at = page.find("<svg ", at + 1)) {
        charts++;
        std::string chart = page.substr(at, page.find("</svg>", at) - at);
        auto all = attributes(chart);
        ASSERT_EQ(all[2].first, "viewBox");
        std::istringstream box(all[2].second);
        double x0 = 1, y0 = 1, width = 0, height = 0;
        box >> x0 >> y0 >> width >> height;
        ASSERT_TRUE(x0 == 0 && y0 == 0 && width > 0 && height > 0) << all[2].second;
        // The axis below reads: at least two labels, at most 21, rising.
        std::vector<double> ticks;
        for (size_t t = chart.find("class=\"tick\""); t != std::string::npos;
             t = chart.find("class=\"tick\"", t + 1)) {
            size_t from = chart.find('>', t) + 1;
            ticks.push_back(std::stod(chart.substr(from, chart.find('<', from) - from)));
        }
        EXPECT_GE(ticks.size(), 2u) << chart.substr(0, 300);
        EXPECT_LE(ticks.size(), 21u);
        for (size_t i = 1; i < ticks.size(); i++) EXPECT_GT(ticks[i], ticks[i - 1]);
        ticksChecked++;
        for (const auto& [name, value] : all) {
            if (name != "x" && name != "y" && name != "x1" && name != "x2" && name != "y1" &&
                name != "y2" && name != "width" && name != "height" && name != "points")
                continue;
            // Points are "x,y" pairs; the other attributes run across or down.
            std::vector<std::pair<std::string, double>> checks;
            if (name == "points") {
                std::istringstream pairs(value);
                for (std::string pair; pairs >> pair;) {
                    auto comma = pair.find(',');
                    ASSERT_NE(comma, std::string::npos) << pair;
                    checks.emplace_back(pair.substr(0, comma), width);
                    checks.emplace_back(pair.substr(comma + 1), height);
                }
            } else {
                bool across = name[0] == 'x' || name == "width";
                checks.emplace_back(value, across ? width : height);
            }
            for (const auto& [text, limit] : checks) {
                char* rest = nullptr;
                double n = std::strtod(text.c_str(), &rest);
                EXPECT_TRUE(*rest == '\0' && n >= 0 && n <= limit) << name << "=" << text;
            }
        }
    }
    EXPECT_GE(charts, runs.size());
    EXPECT_EQ(ticksChecked, charts);
}

// The labels of the value axis of the chart of class `cls` on `page`, bottom up.
std::vector<std::string> valueTicks(const std::string& page, const std::string& cls) {
    size_t at = page.find("<svg class=\"chart " + cls + "\"");
    if (at == std::string::npos) return {};
    std::string chart = page.substr(at, page.find("</svg>", at) - at);
    std::vector<std::string> ticks;
    std::regex label("text-anchor=\"end\">([^<]*)</text>");
    for (auto it = std::sregex_iterator(chart.begin(), chart.end(), label);
         it != std::sregex_iterator(); ++it)
        ticks.push_back((*it)[1]);
    return ticks;
}

// Every rate a chart shows, and the busiest interval, is borne out by the bytes of its interval;
// a sliver of time at the end, where a few bytes counted a little late read as a huge rate, sets
// no scale: the slow transfers stay readable above the floor.
TEST(HtmlPage, RatesNoHigherThanTheBytesAllow) {
    struct Row {
        const char* what;
        RunReport run;
        std::string busiest; // the summary's busiest interval
        double aggregateTop; // the aggregate chart's highest tick, at most
        double stepsTop;     // the step chart's, at most
        std::string leftOut; // a note the page must have
    };
    auto wallRun = [](std::vector<TransferReport> transfers) {
        RunReport run;
        run.exactBytes = run.hasPhases = run.hasWallClock = true;
        run.startWallNs = 0;
        run.transfers = std::move(transfers);
        return run;
    };
    // 128 Mbit/s for 3 s whose last 0.5 MB came 1 ms after its last progress line (4000 Mbit/s
    // over that millisecond), and 32 Mbit/s for 2 s: 160 Mbit/s together at first.
    RunReport fast =
        wallRun({exactTransfer(1, 0, 0, 3001000000, 48e6, {{1, 16e6}, {2, 32e6}, {3, 47.5e6}}),
                 exactTransfer(2, 0, 0, 2 * second, 8e6, {{1, 4e6}})});
    // Ten transfers from 1.7 to 5 Mbit/s for 3 s; the fastest read its last 100 kB in the half
    // millisecond after its last progress line.
    std::vector<TransferReport> slow;
    for (int64_t i = 1; i <= 10; i++) {
        double bps = (1.7 + double(i - 1) * (5 - 1.7) / 9) * 1e6 / 8;
        double tail = i == 10 ? 1e5 : 0;
        slow.push_back(exactTransfer(i, 0, 0, i == 10 ? 3000500000 : 3000000000, 3 * bps + tail,
                                     {{1, bps}, {2, 2 * bps}, {3, 3 * bps}}));
    }
    // clang-format off
    const Row rows[] = {
        {"a spike in the last millisecond", fast, "160.00 Mbit/s (over 0.05 s)", 200, 200,
         "The last bin, the 0.001 s before the last byte, is not drawn"},
        {"ten slow transfers and a spike", wallRun(slow), "33.50 Mbit/s (over 0.05 s)", 50, 10,
         "One step of under a second, to a transfer's end, is not drawn"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string page = pageOf({row.run});
        EXPECT_NE(page.find("busiest interval</dt><dd>" + row.busiest + "</dd>"), std::string::npos)
            << page.substr(page.find("busiest"), 80);
        auto aggregate = valueTicks(page, "aggregate"), steps = valueTicks(page, "steps");
        ASSERT_FALSE(aggregate.empty() || steps.empty());
        EXPECT_LE(std::stod(aggregate.back()), row.aggregateTop);
        EXPECT_LE(std::stod(steps.back()), row.stepsTop);
        // No bar of the aggregate rises above the busiest interval.
        double busiest = std::stod(row.busiest);
        std::regex bar("<rect class=\"bin\"[^>]*><title>[^:]*: ([0-9.]+) Mbit/s</title>");
        size_t bars = 0;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), bar);
             it != std::sregex_iterator(); ++it, bars++)
            EXPECT_LE(std::stod((*it)[1]), busiest);
        EXPECT_EQ(bars, 60u); // the 60 whole bins of 0.05 s; the sliver after them is not drawn
        EXPECT_NE(page.find(row.leftOut), std::string::npos);
    }
}

// The histogram counts transfers: its axis has no tick at a fraction of one.
TEST(HtmlPage, HistogramTicksAreWholeTransfers) {
    for (int64_t n : {1, 2, 3, 7, 40}) {
        SCOPED_TRACE(n);
        RunReport run;
        for (int64_t i = 1; i <= n; i++) run.transfers.push_back(finished(i, 1, 1e6));
        auto ticks = valueTicks(pageOf({run}), "rates");
        ASSERT_GE(ticks.size(), 2u);
        for (const auto& tick : ticks) EXPECT_EQ(tick.find('.'), std::string::npos) << tick;
        EXPECT_GE(std::stod(ticks.back()), double(n));
    }
}

// At 10,000 transfers the page stays small: the charts are of bins and of the few slowest, and
// the table lists the slowest htmlTableRows with a note. The step chart's legend names exactly
// the lines it draws, and the table's first row is the slowest transfer.
TEST(HtmlPage, ManyTransfersStayLegibleAndBounded) {
    RunReport run;
    run.exactBytes = run.hasPhases = run.hasWallClock = true;
    run.startWallNs = 0;
    for (int64_t i = 1; i <= 10000; i++) {
        // Rates from 1 to 100 Mbit/s, the slowest at index 7777; every tenth has progress.
        double mbps = i == 7777 ? 0.5 : 1 + double(i % 100);
        double bytes = mbps * 1e6 / 8 * (i % 10 == 0 ? 3.5 : 0.5);
        std::vector<std::pair<int64_t, double>> progress;
        if (i % 10 == 0)
            for (int64_t s = 1; s <= 3; s++) progress.emplace_back(s, mbps * 1e6 / 8 * double(s));
        auto elapsed = int64_t(bytes * 8 / mbps / 1e6 * 1e9);
        TransferReport t =
            exactTransfer(i, i * 1000, i * 1000 + 50000000, elapsed, bytes, progress);
        t.url = "https://host-" + std::to_string(i % 50) + ".example/file/" + std::to_string(i);
        t.rateBps = uint64_t(mbps * 1e6);
        run.transfers.push_back(t);
    }
    std::string page = pageOf({run});
    EXPECT_LT(page.size(), 150000u);
    EXPECT_EQ(occurrences(page, "<tr class="), htmlTableRows);
    EXPECT_NE(page.find("200 of 10000 transfers are shown: the 200 slowest finished"),
              std::string::npos);
    auto firstRow = page.find("<tr class=");
    EXPECT_EQ(page.substr(firstRow, 41), "<tr class=\"done\"><td>7777</td><td>ok</td>");
    EXPECT_EQ(occurrences(page, "<polyline class=\"transfer\""), 10u);
    auto legend = page.find("<ul class=\"legend lines\">");
    ASSERT_NE(legend, std::string::npos);
    EXPECT_EQ(occurrences(page.substr(legend, page.find("</ul>", legend) - legend), "<li>"), 10u);
    EXPECT_EQ(occurrences(page, "class=\"waterfall-row\""), 20u);
}

} // namespace
} // namespace dlrate::report
