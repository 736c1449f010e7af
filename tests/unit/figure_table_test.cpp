// The figure table: which columns a run gets, what a cell shows, and the figures new columns
// carry, checked against figures worked out here by hand.
#include <climits>
#include <gtest/gtest.h>
#include <string>

#include "report/figures/figure_table.h"

namespace dlrate::report {
namespace {

using Status = TransferReport::Status;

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

RunReport eventsRun(std::vector<TransferReport> transfers) {
    RunReport run;
    run.exactBytes = run.hasPhases = run.hasWallClock = true;
    run.transfers = std::move(transfers);
    return run;
}

std::string headings(const RunReport& run, Shown where) {
    std::string text;
    for (const TransferFigure* f : columnsOf(run, where))
        text += (text.empty() ? "" : "|") + std::string(f->label);
    return text;
}

// Columns follow what the run has: phases from an events file, a reason where some transfer
// failed with one, a wire rate where some body was decoded; the URL always last.
TEST(FigureTable, ColumnsFollowWhatTheRunHas) {
    RunReport capture;
    capture.transfers = {done(1, 1000, 1000000000)};
    capture.transfers[0].wireBytes.reset();
    TransferReport failed;
    failed.index = 2;
    failed.status = Status::Error;
    failed.error = "Connection refused";
    TransferReport gzipped = done(3, 4000000, 2000000000);
    gzipped.wireBytes = 1000000;
    TransferReport failedSilently = failed;
    failedSilently.error.clear();

    const std::string base = "#|status|bytes|time s|avg Mbit/s|peak Mbit/s";
    const std::string phases = "|lookup ms|connect ms|TLS ms|TTFB ms";
    struct Row {
        const char* name;
        RunReport run;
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
    noTime.elapsedNs = 0;
    EXPECT_EQ(cell("wire Mbit/s", noTime), "-");
}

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
        if (f.key.empty()) {
            EXPECT_FALSE(f.shown & InRecords) << f.label;
            continue;
        }
        EXPECT_EQ(std::count(keys.begin(), keys.end(), f.key), 0) << f.key;
        keys.push_back(f.key);
        EXPECT_EQ(&transferFigure(f.key), &f);
    }
    for (const char* key : {"status", "bytes", "rate_bps", "elapsed_ns", "ttfb_ns", "lookup_ns",
                            "connect_ns", "tls_ns", "url"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
}

} // namespace
} // namespace dlrate::report
