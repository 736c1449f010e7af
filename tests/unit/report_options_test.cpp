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

TEST(ReportSummary, OptionSyntax) {
    struct Row {
        std::vector<std::string> args;
        std::string parsed; // format, order, check, merge, html, prom, files; or the error
    };
    auto describe = [](const Result<ReportOptions>& r) -> std::string {
        if (!r) return "error: " + r.error().text;
        std::string files;
        for (const auto& f : r->files) files += " " + f;
        return std::to_string(int(r->format)) + " " + std::to_string(int(r->order)) + " " +
               (r->check ? "check" : "-") + (r->merge ? " merge" : "") + " [" + r->htmlFile +
               "] [" + r->promFile + "]" + files + (r->help ? " help" : "") +
               (r->version ? " version" : "");
    };
    // clang-format off
    const Row rows[] = {
        {{}, "0 0 - [] [] -"},
        {{"a", "-", "b"}, "0 0 - [] [] a - b"},
        {{"--json", "--csv"}, "2 0 - [] [] -"},  // the last format counts
        {{"--check", "--sort", "rate", "r"}, "0 1 check [] [] r"},
        {{"--sort", "ttfb", "--sort", "index"}, "0 0 - [] [] -"},
        {{"--html", "p.html", "--prom", "m.prom", "r"}, "0 0 - [p.html] [m.prom] r"},
        {{"--merge", "a", "b"}, "0 0 - merge [] [] a b"},
        {{"--prom", "-", "--check", "r"}, "0 0 check [] [-] r"}, // metrics on standard output
        {{"--prom", "-", "--json"}, "error: --prom - and --json cannot both write to standard output"},
        {{"--csv", "--prom", "-"}, "error: --prom - and --csv cannot both write to standard output"},
        {{"--sort", "speed"}, "error: invalid value \"speed\" for --sort: not index, rate or ttfb"},
        {{"--sort"}, "error: option --sort needs a value"},
        {{"--prom", ""}, "error: invalid value \"\" for --prom: an empty file name"},
        {{"--check=1"}, "error: option --check takes no value"},
        {{"--sort=rate", "--html=p.html", "--prom=m=1.prom", "r"}, "0 1 - [p.html] [m=1.prom] r"}, // the value after the first "="
        {{"--sort=", "r"}, "error: invalid value \"\" for --sort: not index, rate or ttfb"},
        {{"--sort=speed"}, "error: invalid value \"speed\" for --sort: not index, rate or ttfb"},
        {{"--sorts=rate"}, "error: unknown option --sorts"},
        {{"--version", "r"}, "0 0 - [] [] r version"},
        {{"-json"}, "error: unknown option -json"},
        {{"r", "-h"}, "0 0 - [] [] r help"},
        {{"--help"}, "0 0 - [] [] - help"},
    };
    // clang-format on
    for (const auto& row : rows) EXPECT_EQ(describe(parseReportOptions(row.args)), row.parsed);

    // Each entry of the usage text is the option alone, or with its value's name: the form the
    // bash completion reads. As in dlrate's, the help options are not listed.
    std::string usage = reportUsage();
    for (const char* entry :
         {"\n  --check\n", "\n  --csv\n", "\n  --html FILE\n", "\n  --json\n", "\n  --merge\n",
          "\n  --prom FILE\n", "\n  --sort ORDER\n", "\n  --version\n"})
        EXPECT_NE(usage.find(entry), std::string::npos) << entry;
    EXPECT_EQ(usage.find("help"), std::string::npos);
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

} // namespace
} // namespace dlrate::report
