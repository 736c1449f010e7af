#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/numbers.h"
#include "report/formats/prometheus.h"
#include "report/formats/table.h"
#include "report/model/run_report.h"

namespace dlrate::report {
namespace {

// Decimals as every output writes them: no binary-fraction noise, every digit, and text that
// reads back to the figure rounded.
TEST(ReportNumbers, DecimalText) {
    struct Row {
        double v;
        unsigned decimals;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {0.006359930000000001, 9, "0.00635993"},   // the noise a sum of doubles gives
        {6359930 / 1e9, 9, "0.00635993"},
        {0.1 + 0.2, 6, "0.3"},
        {2.5, 3, "2.5"},
        {131015408.875, 3, "131015408.875"},
        {42, 9, "42"},
        {0, 6, "0"},
        {-0.0000001, 6, "0"},                     // no "-0"
        {-1.25, 2, "-1.25"},
        {1e21, 0, "1000000000000000000000"},      // no exponent
        {0.0000000004, 9, "0"},
        {0.0000000005, 9, "0.000000001"},
        {INFINITY, 3, "+Inf"},
        {-INFINITY, 3, "-Inf"},
        {NAN, 3, "NaN"},
    };
    // clang-format on
    for (const auto& row : rows) {
        EXPECT_EQ(decimalText(row.v, row.decimals), row.text) << row.v;
        if (!std::isfinite(row.v)) continue;
        // As JSON: the same text, a number.
        nlohmann::json j = decimalJson(row.v, row.decimals);
        EXPECT_TRUE(j.is_number());
        std::string dumped = j.dump();
        EXPECT_EQ(std::stod(dumped), std::stod(row.text)) << dumped;
        if (std::abs(row.v) >= 1e-3 && std::abs(row.v) < 1e15) {
            EXPECT_EQ(dumped.find('e'), std::string::npos) << dumped;
        }
    }
    EXPECT_EQ(decimalJson(0.006359930000000001, 9).dump(), "0.00635993");
    EXPECT_EQ(decimalJson(98.123456789, 6).dump(), "98.123457");
    EXPECT_TRUE(decimalJson(NAN, 3).is_null());
}

TEST(ReportNumbers, SecondsText) {
    struct Row {
        int64_t ns;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {0, "0"}, {1, "0.000000001"}, {1500000000, "1.5"}, {-500000000, "-0.5"},
        {-1500000000, "-1.5"}, {1765826400000000001, "1765826400.000000001"},
        {INT64_MAX, "9223372036.854775807"}, {INT64_MIN, "-9223372036.854775808"},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(secondsText(row.ns), row.text) << row.ns;
}

} // namespace
} // namespace dlrate::report
