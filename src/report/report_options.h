#pragma once

#include <string>
#include <vector>

#include "report/formats/table.h"
#include "support/result.h"

namespace dlrate::report {

// What dlrate-report's command line says.
struct ReportOptions {
    enum class Format { Table, Json, Csv } format = Format::Table;
    std::string htmlFile; // empty: no page
    std::string promFile; // empty: no Prometheus file; "-": standard output, no table
    bool check = false;   // the exit status tells whether every run went well; no table
    bool merge = false;   // the runs are one measurement from several hosts
    SortOrder order = SortOrder::Index;
    bool help = false;
    bool version = false;
    std::vector<std::string> files; // "-" for standard input; never empty
};

// The arguments after the program name; an Error's text is the message line without the
// program's name (the usage text follows it, and the exit status is 2).
Result<ReportOptions> parseReportOptions(const std::vector<std::string>& args);

// The synopsis and one entry per option, generated from the option table in name order.
std::string reportUsage();

} // namespace dlrate::report
