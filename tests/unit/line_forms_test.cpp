#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "lines/line_forms.h"
#include "lines/notation.h"

namespace dlrate {
namespace {

using std::chrono::nanoseconds;

// Reads back what a writer made, which must be exactly one line ended by its line feed; nothing
// when the reader takes it for another form or for no line at all.
template <class Form> std::optional<Form> readBack(const std::string& line) {
    if (line.empty() || line.find('\n') != line.size() - 1) return std::nullopt;
    auto parsed = parseRunLine(std::string_view(line).substr(0, line.size() - 1));
    if (!parsed || !std::holds_alternative<Form>(*parsed)) return std::nullopt;
    return std::get<Form>(*parsed);
}

// The reader works in seconds: exact to a double's precision, not to the nanosecond.
void expectSeconds(double got, nanoseconds want, const std::string& line) {
    double seconds = durationSeconds(want.count());
    EXPECT_NEAR(got, seconds, 1e-15 * std::max(1.0, std::abs(seconds))) << line;
}

TEST(LineForms, Announcement) {
    struct Row {
        const char* url;
        int64_t index;
        const char* text;
    };
    const Row rows[] = {
        {"http://h/a", 1, "Spawning download of  http://h/a index 1\n"},
        {"http://h/a index 3", INT64_MAX,
         "Spawning download of  http://h/a index 3 index 9223372036854775807\n"},
    };
    for (const auto& row : rows) {
        std::string line = announcementLine(row.url, row.index);
        EXPECT_EQ(line, row.text);
        auto back = readBack<Announcement>(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->url, row.url);
        EXPECT_EQ(back->index, row.index);
    }
}

// The byte-count notation keeps two or three significant digits, so a progress line cannot give
// back the count it was made from, only the figure it shows: 2412345 bytes show as "2.4 MB" and
// read back as 2400000. The rows say which figure each count shows.
TEST(LineForms, Progress) {
    struct Row {
        ProgressFields fields;
        const char* text;
        double shownRead;
        std::optional<double> shownTotal;
    };
    const Row rows[] = {
        {{1, 1, 9, -1, 9, "http://h/"}, "1 ; 1 ; 9 B ; unknown ; 9 ; http://h/\n", 9, std::nullopt},
        {{1, 0, 0, 0, 0, "http://h/empty"}, "1 ; 0 ; 0 B ; 0 B ; 0 ; http://h/empty\n", 0, 0},
        {{2, 3, 2412345, 10000000, 8192, "http://h/ a ; b"},
         "2 ; 3 ; 2.4 MB ; 10 MB ; 8192 ; http://h/ a ; b\n",
         2.4e6,
         1e7},
        {{INT64_MAX, 86400, 123456789, 123456789, 1, "http://h/x index 3"},
         "9223372036854775807 ; 86400 ; 124 MB ; 124 MB ; 1 ; http://h/x index 3\n",
         124e6,
         124e6},
    };
    for (const auto& row : rows) {
        std::string line = progressLine(row.fields);
        EXPECT_EQ(line, row.text);
        auto back = readBack<Progress>(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->index, row.fields.index);
        EXPECT_EQ(back->seconds, row.fields.seconds);
        EXPECT_DOUBLE_EQ(back->bytesRead, row.shownRead) << line;
        EXPECT_EQ(back->total.has_value(), row.shownTotal.has_value()) << line;
        if (back->total && row.shownTotal) {
            EXPECT_DOUBLE_EQ(*back->total, *row.shownTotal) << line;
        }
        EXPECT_EQ(back->step, row.fields.stepSize);
        EXPECT_EQ(back->url, row.fields.url);
    }
}

TEST(LineForms, Final) {
    struct Row {
        FinalFields fields;
        const char* text;
        std::optional<uint64_t> rate;
    };
    const Row rows[] = {
        {{nanoseconds(1500000000), 1000000, "http://h/x", 1},
         "time = 1.5s size = 1000000 for  http://h/x index 1 bps:  5333333\n",
         5333333},
        {{nanoseconds(0), 0, "http://h/", 3},
         "time = 0s size = 0 for  http://h/ index 3 bps:  unknown\n",
         std::nullopt},
        {{nanoseconds(61250000000), 1000000, "http://h/a index 3", INT64_MAX},
         "time = 1m1.25s size = 1000000 for  http://h/a index 3 index 9223372036854775807 bps:  "
         "130612\n",
         130612},
        // The rate is truncated, not rounded: 1e-9 s as a double is a hair over 1 ns.
        {{nanoseconds(1), 1, "http://h/ bps:  7", 2},
         "time = 1ns size = 1 for  http://h/ bps:  7 index 2 bps:  7999999999\n",
         7999999999},
    };
    for (const auto& row : rows) {
        std::string line = finalLine(row.fields);
        EXPECT_EQ(line, row.text);
        auto back = readBack<Final>(line);
        ASSERT_TRUE(back) << line;
        expectSeconds(back->seconds, row.fields.elapsed, line);
        EXPECT_EQ(back->bytes, row.fields.totalRead);
        EXPECT_EQ(back->url, row.fields.url);
        EXPECT_EQ(back->index, row.fields.index);
        EXPECT_EQ(back->bitsPerSecond, row.rate) << line;
    }
}

TEST(LineForms, ErrorForAndFinished) {
    const std::pair<const char*, const char*> rows[] = {
        {"http://h/%zz", "error for  http://h/%zz\n"},
        {"http://h/ index 3", "error for  http://h/ index 3\n"},
    };
    for (const auto& [url, text] : rows) {
        std::string line = errorForLine(url);
        EXPECT_EQ(line, text);
        auto back = readBack<ErrorFor>(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->url, url);
    }
    EXPECT_EQ(finishedLine(), "Download Finished\n");
    EXPECT_TRUE(readBack<Finished>(finishedLine()));
}

// A URL is printed as it is, so it may hold any of the lines' fixed words; every form that names
// a URL must still give it back whole, with the fields around it.
TEST(LineForms, UrlsHoldingTheLinesOwnWordsSurviveEveryForm) {
    const char* urls[] = {
        "http://h/a ; b ; c",         "http://h/ index 7/x", "http://h/p index 3",
        "http://h/ bps:  1",          "http://h/ for  you",  "http://h/time = 1s size = 2 for  x",
        "http://h/?q=unknown ; 9 B ", "Download Finished",   "error for  http://h/",
    };
    for (const char* url : urls) {
        auto announced = readBack<Announcement>(announcementLine(url, 5));
        ASSERT_TRUE(announced) << url;
        EXPECT_EQ(announced->url, url);
        EXPECT_EQ(announced->index, 5);

        auto progress = readBack<Progress>(progressLine({4, 2, 1500, -1, 100, url}));
        ASSERT_TRUE(progress) << url;
        EXPECT_EQ(progress->url, url);
        EXPECT_EQ(progress->index, 4);
        EXPECT_DOUBLE_EQ(progress->bytesRead, 1500);
        EXPECT_FALSE(progress->total);
        EXPECT_EQ(progress->step, 100);

        auto final = readBack<Final>(finalLine({nanoseconds(2000000000), 1500, url, 4}));
        ASSERT_TRUE(final) << url;
        EXPECT_EQ(final->url, url);
        EXPECT_EQ(final->index, 4);
        EXPECT_EQ(final->bytes, 1500);
        EXPECT_EQ(final->bitsPerSecond, 6000u);

        auto error = readBack<ErrorFor>(errorForLine(url));
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(error->url, url);
    }
}

TEST(LineForms, NotesAndNoiseAreNotLines) {
    const char* rows[] = {
        "2026/12/15 06:50:04 unsupported protocol scheme \"ftp\"",
        "Download Finished!",
        "download finished",
        "1 ; x ; 1 B ; 1 B ; 1 ; u",
        "1 ; 1 ; 1 XB ; 1 B ; 1 ; u",
        "1 ; 1 ; 1 B ; 1 B ; 1",
        "0 ; 1 ; 1 B ; 1 B ; 1 ; u",
        "time = soon size = 1 for  u index 1 bps:  1",
        "time = 1s size = 1 for  u index 0 bps:  1",
        "time = 1s size = 1 for  u index 1 bps:  -1",
        "time = 1s size = 1 for u index 1 bps:  1",
        "Spawning download of  u",
        "Spawning download of u index 1",
        "",
    };
    for (const char* row : rows) EXPECT_FALSE(parseRunLine(row)) << row;
}

} // namespace
} // namespace dlrate
