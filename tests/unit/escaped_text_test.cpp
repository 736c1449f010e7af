#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_run.h"
#include "report/figures/run_figures.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/numbers.h"
#include "report/formats/table.h"
#include "report/model/run_report.h"

namespace dlrate::report {
namespace {

// The man page's way back from the escaped form: "\\" is a backslash, "\xNN" the byte NN.
// Input text (URLs, run names) is shown printable and as valid UTF-8, and reads back exactly.
TEST(ReportText, EscapedForm) {
    using namespace std::string_literals;
    struct Row {
        std::string raw, shown;
    };
    // clang-format off
    const Row rows[] = {
        {"http://h/a?b=c&d", "http://h/a?b=c&d"},
        {"http://h/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", "http://h/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                                 // U+00A0 is printable
        {"a\\x1b", "a\\\\x1b"},                                           // a backslash is doubled
        {"http://h/caf\xe9", "http://h/caf\\xe9"},                        // Latin-1, not UTF-8
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},                       // OSC
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                             // CSI
        {"a\rb\tc\x7f", "a\\x0db\\x09c\\x7f"},                            // bare CR, tab, DEL
        {"a\0b"s, "a\\x00b"},
        {"\xc2\x9b" "31m\xc2\x80\xc2\x9f", "\\xc2\\x9b31m\\xc2\\x80\\xc2\\x9f"}, // C1 as UTF-8
        {"\x9b" "31m", "\\x9b31m"},                                       // C1 as one byte
        {"\xc0\xaf", "\\xc0\\xaf"},                                       // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                              // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                     // past U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                                       // cut short at the end
        {"\xe2(\xa1", "\\xe2(\\xa1"},                                     // cut short by ASCII
        {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
    };
    // clang-format on
    for (const auto& row : rows) {
        std::string shown = escapedText(row.raw);
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(unescapedText(shown), row.raw) << shown;
    }
}

// Text that escapedText did not write reads back as it is, wherever a backslash starts no escape.
TEST(ReportText, UnescapingLeavesOtherBackslashesAlone) {
    // clang-format off
    const std::pair<const char*, const char*> rows[] = {
        {"a\\qb", "a\\qb"},
        {"cut \\x4", "cut \\x4"},
        {"upper \\xFF", "upper \\xFF"},
        {"not hex \\xzz", "not hex \\xzz"},
        {"ends \\", "ends \\"},
        {"\\\\\\x41", "\\A"},
    };
    // clang-format on
    for (const auto& [shown, raw] : rows) EXPECT_EQ(unescapedText(shown), raw) << shown;
}

} // namespace
} // namespace dlrate::report
