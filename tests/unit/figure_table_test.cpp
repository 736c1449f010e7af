// The figure table: which columns a run gets, what a cell shows, and the figures new columns
// carry, checked against figures worked out here by hand.
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "report/figures/figure_table.h"
#include "report/figures/run_figures.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/numbers.h"
#include "report/formats/table.h"

namespace dlrate::report {
namespace {

using Status = TransferReport::Status;

// Builds a finished transfer whose rates follow from its bytes and time: 4000000 bytes in
// 2000000000 ns give 2 s, 16000000 bit/s and 16 Mbit/s. elapsedNs must not be 0, as the rate is
// divided by it. wireBytes starts equal to bytes, so the body counts as not decoded until a test
// lowers it.
TransferReport done(int64_t index, double bytes, int64_t elapsedNs) {
    TransferReport t;
    t.index = index;
    t.url = "http://h/" + std::to_string(index);
    t.status = Status::Done;
    t.bytes = bytes;
    t.elapsedNs = elapsedNs;
    t.seconds = double(elapsedNs) / 1e9;
    t.rateBps = uint64_t(bytes * 8 / t.seconds.value());
    t.averageMbps = double(*t.rateBps) / 1e6;
    t.wireBytes = int64_t(bytes);
    return t;
}

// Sets the three flags together, which in these tests stands for a run read from an events file; a
// RunReport left without them stands for a capture.
RunReport eventsRun(std::vector<TransferReport> transfers) {
    RunReport run;
    run.exactBytes = run.hasPhases = run.hasWallClock = true;
    run.transfers = std::move(transfers);
    return run;
}

// Joins the labels with "|" in the order columnsOf returns them, so one string comparison checks
// both which columns a run gets and how they are ordered.
std::string headings(const RunReport& run, Shown where) {
    std::string text;
    for (const TransferFigure* f : columnsOf(run, where))
        text += (text.empty() ? "" : "|") + std::string(f->label);
    return text;
}

// Columns follow what the run has: phases from an events file, a reason where some transfer
// failed with one, a wire rate where some body was decoded, the protocol where some transfer went
// over HTTP/2 or HTTP/3; the URL always last.
TEST(FigureTable, ColumnsFollowWhatTheRunHas) {
    RunReport capture;
    capture.transfers = {done(1, 1000, 1000000000)};
    // done() fills in a wire count, which the capture in this test goes without.
    capture.transfers[0].wireBytes.reset();
    TransferReport failed;
    failed.index = 2;
    failed.status = Status::Error;
    failed.error = "Connection refused";
    TransferReport gzipped = done(3, 4000000, 2000000000);
    gzipped.wireBytes = 1000000;
    // Still has the status Error, so its row shows that a failure without a text brings no reason
    // column.
    TransferReport failedSilently = failed;
    failedSilently.error.clear();
    // Takes the transfer by value and returns the changed copy.
    auto over = [](const char* http, TransferReport t) {
        t.httpVersion = http;
        return t;
    };

    const std::string base = "#|status|bytes|time s|avg Mbit/s|peak Mbit/s";
    const std::string phases = "|lookup ms|connect ms|TLS ms|TTFB ms";
    struct Row {
        const char* name;
        RunReport run;
        // Expected headings for InTable and for InPage. They differ on purpose: for an events run
        // the page adds HTTP and total ms, and it has no reason column even where the table gets
        // one.
        std::string table, page;
    };
    const Row rows[] = {
        {"capture", capture, base + "|url", "#|status|bytes|time s|avg Mbit/s|peak Mbit/s|url"},
        {"events, all ok", eventsRun({done(1, 1000, 1000000000)}), base + phases + "|url",
         "#|status|HTTP|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|total ms|url"},
        {"events, a failure with a reason", eventsRun({done(1, 1000, 1000000000), failed}),
         base + phases + "|reason|url",
         "#|status|HTTP|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|total ms|url"},
        {"events, a failure without one", eventsRun({failedSilently}), base + phases + "|url",
         "#|status|HTTP|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|total ms|url"},
        {"events, a decoded body", eventsRun({done(1, 1000, 1000000000), gzipped}),
         "#|status|bytes|time s|avg Mbit/s|wire Mbit/s|peak Mbit/s" + phases + "|url",
         "#|status|HTTP|bytes|time s|avg Mbit/s|wire Mbit/s|peak Mbit/s" + phases +
             "|total ms|url"},
        {"events, HTTP/1.x only",
         eventsRun({over("1.1", done(1, 1, 1)), over("1.0", done(2, 1, 1))}),
         base + phases + "|url",
         "#|status|HTTP|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|total ms|url"},
        {"events, HTTP/3 beside HTTP/1.1",
         eventsRun({over("1.1", done(1, 1, 1)), over("3", done(2, 1, 1))}),
         "#|status|protocol|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|url",
         "#|status|HTTP|protocol|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|total ms|url"},
        {"events, HTTP/2", eventsRun({over("2", done(1, 1, 1))}),
         "#|status|protocol|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|url",
         "#|status|HTTP|protocol|bytes|time s|avg Mbit/s|peak Mbit/s" + phases + "|total ms|url"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(headings(row.run, InTable), row.table) << row.name;
        EXPECT_EQ(headings(row.run, InPage), row.page) << row.name;
    }
}

// 4 MB decoded from 1 MB on the wire in 2 s: 16 Mbit/s decoded, 4 on the wire. Without a known
// average (a failure) or a body time there is no wire rate either.
TEST(FigureTable, WireRateBesideTheDecodedRate) {
    TransferReport gzipped = done(1, 4000000, 2000000000);
    gzipped.wireBytes = 1000000;
    RunReport run = eventsRun({gzipped});
    // Formats a figure as the table would, with the column's own divisor and digits. The columns
    // are chosen from `run`, not from `t`, so the wire column is there for the changed copies
    // below too. A "-" therefore means an empty cell, while a column that is not there reads "no
    // column".
    auto cell = [&](const char* label, const TransferReport& t) {
        for (const TransferFigure* f : columnsOf(run, InTable))
            if (f->label == label) return cellText(f->get(run, t), f->divisor, f->tableDigits);
        return std::string("no column");
    };
    EXPECT_EQ(cell("avg Mbit/s", gzipped), "16.00");
    EXPECT_EQ(cell("wire Mbit/s", gzipped), "4.00");
    TransferReport failed = gzipped;
    failed.status = Status::Error;
    failed.rateBps.reset();
    EXPECT_EQ(cell("wire Mbit/s", failed), "-");
    TransferReport noTime = gzipped;
    // The decoded rate stays set here, so the missing time alone has to empty the cell.
    noTime.elapsedNs = 0;
    EXPECT_EQ(cell("wire Mbit/s", noTime), "-");
}

// A null becomes "-", a string is shown as it is even when empty, and a number is divided by the
// divisor and printed with the given digits: 1234567 over 1e6 is 1.234567, which three digits show
// as 1.235.
TEST(FigureTable, Cells) {
    struct Row {
        Json value;
        double divisor;
        int digits;
        std::string text;
    };
    const Row rows[] = {
        {Json(), 1, 2, "-"},
        {Json("body_failed"), 1, 0, "body_failed"},
        {Json(""), 1, 0, ""},
        {Json(INT64_MAX), 1, 0, "9223372036854775807"}, // exact, not through a double
        {Json(UINT64_MAX), 1, 0, "18446744073709551615"},
        {Json(int64_t(1234567)), 1e6, 3, "1.235"}, // ns as ms
        {Json(int64_t(-1500000)), 1e6, 1, "-1.5"},
        {Json(2.5), 1, 0, "2"}, // printf's rounding, as the table always had
        {Json(1e300), 1, 0, std::string("1") + std::string(300, '0')},
    };
    for (const auto& row : rows) {
        std::string text = cellText(row.value, row.divisor, row.digits);
        // The double nearest to 1e300 is not exactly that power of ten, so its printed digits are
        // not all zeros after the 1. Only the length, 301 characters, is compared, which still
        // shows that no digits were cut off.
        if (row.value.is_number_float() && row.value.get<double>() > 1e100)
            EXPECT_EQ(text.size(), row.text.size()) << row.value.dump();
        else
            EXPECT_EQ(text, row.text) << row.value.dump();
    }
}

// Every figure the formats ask for by key has its row, and the records name each once.
TEST(FigureTable, KeysAreUnique) {
    std::vector<std::string_view> keys;
    for (const auto& f : transferFigures()) {
        // `shown` is a set of bits. A figure without a key has no name to go by in the records, so
        // it must leave InRecords out. It is then skipped, as several figures may share the empty
        // key.
        if (f.key.empty()) {
            EXPECT_FALSE(f.shown & InRecords) << f.label;
            continue;
        }
        EXPECT_EQ(std::count(keys.begin(), keys.end(), f.key), 0) << f.key;
        keys.push_back(f.key);
        // Compares addresses: the lookup has to return the very entry of the list, not an equal
        // copy.
        EXPECT_EQ(&transferFigure(f.key), &f);
    }
    for (const char* key : {"status", "bytes", "rate_bps", "elapsed_ns", "ttfb_ns", "lookup_ns",
                            "connect_ns", "tls_ns", "url"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

// The peaks the table, JSON, CSV and the page show for one run, by the transfer's index.
std::map<std::string, std::map<int64_t, std::string>> peaksShown(const RunReport& run) {
    // The outer key is the output, the inner one the transfer's index. JSON and CSV values are
    // brought to two decimals here, while the table's and the page's cells are taken as printed,
    // so all four can be compared as text.
    std::map<std::string, std::map<int64_t, std::string>> shown;
    std::ostringstream table, json, csv, page;
    writeTable(table, {run}, false);
    writeJsonLines(json, {run});
    writeCsv(csv, {run});
    writeHtml(page, {run});
    std::istringstream lines(table.str());
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> header;
    // Cells are found by splitting at white space, so a unit is first tied to its heading: "peak
    // Mbit/s" becomes "peak_Mbit/s" and counts as one word. Otherwise a heading's position would
    // not match that of its cell.
    std::istringstream words(std::regex_replace(line, std::regex(" (s|Mbit/s|ms)\\b"), "_$1"));
    for (std::string w; words >> w;) header.push_back(w);
    auto peakColumn =
        size_t(std::find(header.begin(), header.end(), "peak_Mbit/s") - header.begin());
    // The transfer rows end at the line starting with "total". A cell left of the peak that was
    // blank or held a space would shift the count.
    while (std::getline(lines, line) && line.rfind("total", 0) != 0) {
        std::istringstream cells(line);
        std::vector<std::string> row;
        for (std::string c; cells >> c;) row.push_back(c);
        shown["table"][std::stoll(row.at(0))] = row.at(peakColumn);
    }
    std::istringstream records(json.str());
    while (std::getline(records, line)) {
        auto record = nlohmann::json::parse(line);
        if (record["type"] == "transfer")
            shown["json"][record["index"]] =
                record["peak_mbps"].is_null() ? "-" : fixedText(record["peak_mbps"], 2);
    }
    std::istringstream rows(csv.str());
    std::getline(rows, line);
    std::vector<std::string> columns;
    std::istringstream names(line);
    for (std::string c; std::getline(names, c, ',');) columns.push_back(c);
    while (std::getline(rows, line)) {
        std::vector<std::string> cells;
        std::istringstream parts(line);
        // Splits at each comma without regard to quotes, so it suits only runs whose cells hold no
        // comma. An empty cell at the end of a line yields no element.
        for (std::string c; std::getline(parts, c, ',');) cells.push_back(c);
        auto at = [&](const char* name) {
            return cells.at(
                size_t(std::find(columns.begin(), columns.end(), name) - columns.begin()));
        };
        if (at("type") == "transfer") {
            std::string peak = at("peak_mbps");
            shown["csv"][std::stoll(at("index"))] =
                peak.empty() ? "-" : fixedText(std::stod(peak), 2);
        }
    }
    // The page's table: the cell under "peak Mbit/s" of each row.
    std::string html = page.str();
    std::smatch m;
    // `.` does not match a line break here, so the group stays within the line of the heading row.
    // The match points into `html`, which has to stay unchanged while `m` is read.
    std::regex_search(html, m, std::regex("<table class=\"transfers\">\n<tr>(.*)</tr>\n"));
    std::string head = m[1];
    size_t peakCell = 0; // the number of <th> up to the peak's
    for (size_t at = head.find("<th"); at <= head.find("peak Mbit/s");
         at = head.find("<th", at + 1))
        peakCell++;
    // Relies on each transfer having a line of its own, since the greedy group would otherwise run
    // on into the next row.
    std::regex rowForm("<tr class=\"\\w+\">(.*)</td></tr>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), rowForm);
         it != std::sregex_iterator(); ++it) {
        std::string cellsText = (*it)[1];
        std::vector<std::string> cells;
        // Takes a cell's text up to the next tag. It needs no closing tag, because rowForm has
        // already cut off the last one.
        std::regex cell("<td[^>]*>([^<]*)");
        for (auto c = std::sregex_iterator(cellsText.begin(), cellsText.end(), cell);
             c != std::sregex_iterator(); ++c)
            cells.push_back((*c)[1]);
        // peakCell counts from one, cells from zero: after #, status, bytes, time s and avg Mbit/s
        // the peak is the sixth heading, so its text is cells.at(5).
        shown["page"][std::stoll(cells.at(0))] = cells.at(peakCell - 1);
    }
    return shown;
}

// One transfer, one peak: every output shows the same figure, from a capture and from an events
// file, also when the last progress line came with the last write.
TEST(ReportWriters, EveryOutputShowsOnePeak) {
    // The second progress line of #1 already carries all 1.2 MB, so nothing is left for the 0.3 s
    // up to its end. Its last 1.1 MB are therefore spread over 1.3 s, 1.1 * 8 / 1.3 = 6.77 Mbit/s;
    // over one second they would make 8.80.
    const std::string capture =
        "Spawning download of  http://h/a index 1\n"
        "Spawning download of  http://h/b index 2\n"
        "Spawning download of  http://h/c index 3\n"
        "1 ; 1 ; 100 kB ; 1.2 MB ; 8192 ; http://h/a\n"
        "2 ; 1 ; 1.0 MB ; unknown ; 8192 ; http://h/b\n"
        "1 ; 2 ; 1.2 MB ; 1.2 MB ; 8192 ; http://h/a\n"
        "time = 2.3s size = 1200000 for  http://h/a index 1 bps:  4173913\n"
        "2 ; 2 ; 3.0 MB ; unknown ; 8192 ; http://h/b\n"
        "time = 2.5s size = 3500000 for  http://h/b index 2 bps:  11200000\n"
        "time = 0.5s size = 500000 for  http://h/c index 3 bps:  8000000\n"
        "Download Finished\n";
    // Makes one line of an events file; `at` is the seconds within a fixed minute and `rest` the
    // remaining fields without braces.
    auto event = [](const std::string& at, const std::string& rest) {
        return "{\"ts\":\"2026-12-15T19:20:" + at + "Z\"," + rest + "}\n";
    };
    // Tells of #1 and #2 with the same seconds and bytes as the capture. The first progress event
    // of #1 is stamped late, at 02.25: by the time stamps its 1.1 MB would take 1.25 s and give
    // 7.04 Mbit/s, so the expected 6.77 holds only if the event's `second` is used.
    const std::string events =
        event("01.0", R"("event":"run","schema":1,"tool":"dlrate 1.1","host":"p","urls":2)") +
        event("01.1", R"("event":"start","index":1,"url":"http://h/a")") +
        event("01.1", R"("event":"start","index":2,"url":"http://h/b")") +
        event("01.2", R"("event":"head","index":1,"status":200,"http":"1.1")") +
        event("01.2", R"("event":"head","index":2,"status":200,"http":"1.1")") +
        event("02.25", R"("event":"progress","index":1,"second":1,"bytes":100000)") +
        event("02.2", R"("event":"progress","index":2,"second":1,"bytes":1000000)") +
        event("03.2", R"("event":"progress","index":2,"second":2,"bytes":3000000)") +
        event("03.5", R"("event":"progress","index":1,"second":2,"bytes":1200000)") +
        event("03.5", R"("event":"end","index":1,"outcome":"ok","status":200,"bytes":1200000,)"
                      R"("elapsed_ns":2300000000,"rate_bps":4173913)") +
        event("03.7", R"("event":"end","index":2,"outcome":"ok","status":200,"bytes":3500000,)"
                      R"("elapsed_ns":2500000000,"rate_bps":11200000)") +
        event("03.8", R"("event":"finish","status":"finished","exit":0,"ok":2,"failed":0)");
    // #1: 1.1 MB from second 1 to its end at 2.3 s; #2: 2 MB in its second second; #3: none.
    const std::map<int64_t, std::string> expected = {{1, "6.77"}, {2, "16.00"}, {3, "-"}};
    for (const auto& [name, text] : {std::pair{"capture", capture}, {"events", events}}) {
        SCOPED_TRACE(name);
        std::istringstream in(text);
        RunReport run = readRun(name, in);
        ASSERT_TRUE(run.unrecognised.empty());
        auto shown = peaksShown(run);
        // An output gets its key only once a row of it was read, so a parser above that finds
        // nothing fails here instead of being passed over by the loop below.
        ASSERT_EQ(shown.size(), 4u);
        auto want = expected;
        // Only the capture has a third transfer, and hasPhases tells the two runs apart.
        if (run.hasPhases) want.erase(3);
        for (const auto& [output, peaks] : shown) EXPECT_EQ(peaks, want) << output;
    }
}

} // namespace
} // namespace dlrate::report
