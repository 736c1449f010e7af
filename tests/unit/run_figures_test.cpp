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

// The peak is the fastest stretch of a second or more between the body's points: a last line
// that holds every byte was written at the end and stands there; the end's own stretch counts
// only when it lasts a second.
TEST(ReportRun, PeakOfATransfer) {
    struct Row {
        const char* why;
        std::vector<std::pair<int64_t, double>> progress;
        double seconds, bytes;
        bool rounded;
        std::optional<double> peak;
    };
    // clang-format off
    const Row rows[] = {
        {"head to the first line, then a faster second", {{1, 1e6}, {2, 3e6}}, 2.5, 3.5e6, true, 16},
        {"a first line after two seconds", {{2, 4e6}}, 2.5, 5e6, false, 16},
        {"no progress lines", {}, 0.5, 1e6, false, std::nullopt},
        // A crafted line at second 0 spans no time; the end's stretch is far under a second.
        {"a line at second 0 only", {{0, 1}}, 1e-300, 9e18, true, std::nullopt},
        // Not 1.1 MB from second 1 to 2 (8.8 Mbit/s): the line of second 2 came with the last write.
        {"the last line holds every byte", {{1, 1e5}, {2, 1.2e6}}, 2.3, 1.2e6, false, 1.1e6 * 8 / 1.3 / 1e6},
        {"rounded: within half a unit of the third digit is every byte", {{1, 1e5}, {2, 1.2e6}}, 2.3, 1.203e6, true,
         1.103e6 * 8 / 1.3 / 1e6},
        {"exact: 3 kB short of the end is not every byte", {{1, 1e5}, {2, 1.2e6}}, 2.3, 1.203e6, false, 8.8},
        {"the body goes on for a second and a half after its line", {{1, 1e6}}, 2.5, 4e6, true, 16},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        TransferReport t;
        t.status = TransferReport::Status::Done;
        t.progress = row.progress;
        t.seconds = row.seconds;
        t.bytes = row.bytes;
        auto peak = peakMbps(t, row.rounded);
        ASSERT_EQ(peak.has_value(), row.peak.has_value());
        if (peak) {
            EXPECT_NEAR(*peak, *row.peak, 1e-12 * *row.peak);
        }
    }
    // A transfer that never ended has no end to stand on: its lines alone.
    TransferReport open;
    open.progress = {{1, 1e6}, {2, 1.5e6}};
    open.bytes = 1.5e6;
    EXPECT_EQ(peakMbps(open, true), 8);
}

} // namespace
} // namespace dlrate::report
