// dlrate-report: reads dlrate runs (events files or captured standard output) and summarises
// them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "report/file_replace.h"
#include "report/formats/check.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/prometheus.h"
#include "report/formats/table.h"
#include "report/model/fleet.h"
#include "report/model/run_report.h"
#include "report/report_options.h"

namespace {

using namespace dlrate::report;

// Names and arguments are echoed as the report shows all text from outside: they may hold bytes
// that would drive the terminal.
std::string shown(const std::string& text) { return dlrate::escapedText(text); }

// Reads each file (or standard input for "-") as a run; the exit status after a message when one
// cannot be read (1) or is not a dlrate run (2).
std::optional<int> readRuns(const std::vector<std::string>& files, std::vector<RunReport>& runs) {
    for (const std::string& file : files) {
        std::string name = file == "-" ? "stdin" : file;
        errno = 0;
        std::ifstream opened;
        if (file != "-") opened.open(file);
        std::istream& in = file == "-" ? std::cin : opened;
        bool opens = file == "-" || opened.is_open();
        if (opens) runs.push_back(readRun(name, in));
        // Reading stops at the end, or at an error: a directory, say, opens and fails only when
        // read. errno tells which error.
        if (!opens || in.bad()) {
            const char* why = strerror(errno);
            std::cerr << "dlrate-report: cannot read " << shown(name) << ": " << why << "\n";
            return 1;
        }
        const auto& lines = runs.back().unrecognised;
        if (runs.back().noRun()) {
            std::cerr << "dlrate-report: " << shown(runs.back().name)
                      << ": not a dlrate run (no line of it is dlrate output or an event)\n";
            return 2;
        }
        if (!lines.empty()) {
            std::cerr << "dlrate-report: " << shown(runs.back().name) << ": " << lines.size()
                      << (lines.size() == 1 ? " line" : " lines") << " not recognised, skipped:";
            for (size_t i = 0; i < lines.size() && i < 20; i++) std::cerr << " " << lines[i];
            std::cerr << (lines.size() > 20 ? " ..." : "") << "\n";
        }
    }
    return std::nullopt;
}

// What the runs are read as: each apart, or (--merge) one measurement from several hosts.
struct Input {
    const std::vector<RunReport>& runs;
    std::optional<Fleet> fleet;
};

// How the table looks on this standard output.
struct TableLook {
    bool colour;
    SortOrder order;
};

// Each format, for runs apart and for merged hosts.
struct FormatWriter {
    void (*runs)(std::ostream&, const std::vector<RunReport>&, const TableLook&);
    void (*fleet)(std::ostream&, const Fleet&);

    void operator()(std::ostream& out, const Input& input, const TableLook& look) const {
        if (input.fleet)
            fleet(out, *input.fleet);
        else
            runs(out, input.runs, look);
    }
};

// clang-format off
const FormatWriter tableWriter{
    [](std::ostream& out, const std::vector<RunReport>& runs, const TableLook& look) { writeTable(out, runs, look.colour, look.order); },
    [](std::ostream& out, const Fleet& fleet) { writeTable(out, fleet); }};
const FormatWriter jsonWriter{
    [](std::ostream& out, const std::vector<RunReport>& runs, const TableLook&) { writeJsonLines(out, runs); },
    [](std::ostream& out, const Fleet& fleet) { writeJsonLines(out, fleet); }};
const FormatWriter csvWriter{
    [](std::ostream& out, const std::vector<RunReport>& runs, const TableLook&) { writeCsv(out, runs); },
    [](std::ostream& out, const Fleet& fleet) { writeCsv(out, fleet); }};
const FormatWriter htmlWriter{
    [](std::ostream& out, const std::vector<RunReport>& runs, const TableLook&) { writeHtml(out, runs); },
    [](std::ostream& out, const Fleet& fleet) { writeHtml(out, fleet); }};
// clang-format on

const FormatWriter& stdoutWriter(ReportOptions::Format format) {
    switch (format) {
    case ReportOptions::Format::Json: return jsonWriter;
    case ReportOptions::Format::Csv: return csvWriter;
    case ReportOptions::Format::Table: break;
    }
    return tableWriter;
}

int run(int argc, char** argv) {
    auto parsed = parseReportOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed)
        return std::cerr << "dlrate-report: " << shown(parsed.error().text) << "\n"
                         << reportUsage(),
               2;
    const ReportOptions& o = *parsed;
    if (o.help) return std::cout << reportUsage(), 0;
    if (o.version) return std::cout << "dlrate-report " DLRATE_VERSION "\n", 0;
    // node_exporter reads one file per job: the runs of several hosts go into files of their own.
    if (!o.promFile.empty() && o.files.size() > 1)
        return std::cerr << "dlrate-report: --prom takes one run, not " << o.files.size() << "\n",
               2;

    std::vector<RunReport> runs;
    if (auto status = readRuns(o.files, runs)) return *status;
    // Hosts are lined up by the wall clock, which only an events file has.
    if (o.merge)
        for (const auto& r : runs)
            if (!r.hasWallClock)
                return std::cerr << "dlrate-report: --merge needs events files: " << shown(r.name)
                                 << " is captured output\n",
                       2;
    Input input{runs, std::nullopt};
    if (o.merge) input.fleet = mergeRuns(runs);

    // The table gives way to --check and to --prom - on standard output.
    bool tableOnly = o.format == ReportOptions::Format::Table;
    if (!tableOnly || (!o.check && o.promFile != "-")) {
        const char* noColour = getenv("NO_COLOR");
        bool colour =
            tableOnly && isatty(STDOUT_FILENO) && (noColour == nullptr || *noColour == '\0');
        stdoutWriter(o.format)(std::cout, input, {colour, o.order});
    }
    int status = 0;
    // Standard output is checked after each part written to it, while errno still tells why it
    // failed (a full disk, a closed pipe); said once.
    auto checkOutput = [&status] {
        if (status != 0 || std::cout.flush()) return;
        std::cerr << "dlrate-report: cannot write standard output"
                  << (errno != 0 ? std::string(": ") + strerror(errno) : "") << "\n";
        status = 1;
    };
    checkOutput();
    if (!o.htmlFile.empty()) {
        std::ostringstream page;
        htmlWriter(page, input, {false, o.order});
        if (auto why = writeFile(o.htmlFile, page.str()); !why.empty())
            return std::cerr << "dlrate-report: cannot write " << shown(o.htmlFile) << ": " << why
                             << "\n",
                   1;
    }
    if (!o.promFile.empty()) {
        std::ostringstream metrics;
        writePrometheus(metrics, runs.front());
        if (o.promFile == "-")
            std::cout << metrics.str();
        else if (auto why = replaceFile(o.promFile, metrics.str()); !why.empty())
            return std::cerr << "dlrate-report: cannot write " << shown(o.promFile) << ": " << why
                             << "\n",
                   1;
    }
    checkOutput();
    if (o.check)
        for (const auto& r : runs)
            if (auto why = checkFailure(r); !why.empty()) {
                std::cerr << "dlrate-report: check failed: " << shown(r.name) << ": " << why
                          << "\n";
                // Then which transfers, and why, each on a line of its own.
                for (const std::string& line : checkFailedTransfers(r))
                    std::cerr << "dlrate-report: " << shown(r.name) << ": " << line << "\n";
                status = 1;
            }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Whatever the input, the report ends with a message rather than an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "dlrate-report: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "dlrate-report: " << shown(e.what()) << "\n";
    }
    return 1;
}
