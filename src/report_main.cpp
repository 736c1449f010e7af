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

#include "report/check.h"
#include "report/file_replace.h"
#include "report/fleet.h"
#include "report/fleet_writers.h"
#include "report/prometheus.h"
#include "report/report_options.h"
#include "report/run_report.h"
#include "report/writers.h"

namespace {

using namespace dlrate::report;

// Names and arguments are echoed as the report shows all text from outside: they may hold bytes
// that would drive the terminal.
std::string shown(const std::string& text) { return dlrate::escapedText(text); }

// Reads each file (or standard input for "-") as a run; false after a message when one cannot
// be read.
bool readRuns(const std::vector<std::string>& files, std::vector<RunReport>& runs) {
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
            return false;
        }
        const auto& lines = runs.back().unrecognised;
        if (!lines.empty()) {
            std::cerr << "dlrate-report: " << shown(runs.back().name) << ": " << lines.size()
                      << (lines.size() == 1 ? " line" : " lines") << " not recognised, skipped:";
            for (size_t i = 0; i < lines.size() && i < 20; i++) std::cerr << " " << lines[i];
            std::cerr << (lines.size() > 20 ? " ..." : "") << "\n";
        }
    }
    return true;
}

int run(int argc, char** argv) {
    auto parsed = parseReportOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed)
        return std::cerr << "dlrate-report: " << shown(parsed.error().text) << "\n"
                         << reportUsage(),
               2;
    const ReportOptions& o = *parsed;
    if (o.help) return std::cout << reportUsage(), 0;
    // node_exporter reads one file per job: the runs of several hosts go into files of their own.
    if (!o.promFile.empty() && o.files.size() > 1)
        return std::cerr << "dlrate-report: --prom takes one run, not " << o.files.size() << "\n",
               2;

    std::vector<RunReport> runs;
    if (!readRuns(o.files, runs)) return 1;
    // Hosts are lined up by the wall clock, which only an events file has.
    if (o.merge)
        for (const auto& r : runs)
            if (!r.fromEvents)
                return std::cerr << "dlrate-report: --merge needs events files: " << shown(r.name)
                                 << " is captured output\n",
                       2;
    std::optional<Fleet> fleet;
    if (o.merge) fleet = mergeRuns(runs);

    switch (o.format) {
    case ReportOptions::Format::Json:
        fleet ? writeFleetJsonLines(std::cout, *fleet) : writeJsonLines(std::cout, runs);
        break;
    case ReportOptions::Format::Csv:
        fleet ? writeFleetCsv(std::cout, *fleet) : writeCsv(std::cout, runs);
        break;
    case ReportOptions::Format::Table:
        if (o.check || o.promFile == "-") break;
        const char* noColour = getenv("NO_COLOR");
        bool colour = isatty(STDOUT_FILENO) && (noColour == nullptr || *noColour == '\0');
        fleet ? writeFleetTable(std::cout, *fleet) : writeTable(std::cout, runs, colour, o.order);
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
        fleet ? writeFleetHtml(page, *fleet) : writeHtml(page, runs);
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
