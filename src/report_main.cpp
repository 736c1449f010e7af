// dlrate-report: reads dlrate runs' standard output and summarises them.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "report/run_report.h"
#include "report/writers.h"

namespace {

const char usage[] =
    "Usage: dlrate-report [--json | --csv | --html FILE] [RUN...]\n"
    "Reads the standard output of dlrate runs (files, or standard input when none or \"-\")\n"
    "and prints a summary table per run.\n"
    "  --json       one JSON object per transfer and per run (JSON Lines)\n"
    "  --csv        the same records as CSV\n"
    "  --html FILE  also write a self-contained page with a throughput chart per run\n";

// Names and arguments are echoed as the report shows all text from outside: they may hold bytes
// that would drive the terminal.
std::string shown(const std::string& text) { return dlrate::report::escapedText(text); }

int run(int argc, char** argv) {
    enum class Format { Table, Json, Csv } format = Format::Table;
    std::string htmlFile;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--json")
            format = Format::Json;
        else if (arg == "--csv")
            format = Format::Csv;
        else if (arg == "--html" && i + 1 < argc)
            htmlFile = argv[++i];
        else if (arg == "-h" || arg == "--help")
            return std::cout << usage, 0;
        else if (arg.size() > 1 && arg[0] == '-')
            return std::cerr << "dlrate-report: unknown option " << shown(arg) << "\n" << usage, 2;
        else
            files.emplace_back(arg);
    }
    if (files.empty()) files.emplace_back("-");

    std::vector<dlrate::report::RunReport> runs;
    for (const std::string& file : files) {
        std::string name = file == "-" ? "stdin" : file;
        errno = 0;
        std::ifstream opened;
        if (file != "-") opened.open(file);
        std::istream& in = file == "-" ? std::cin : opened;
        bool opens = file == "-" || opened.is_open();
        if (opens) runs.push_back(dlrate::report::readRun(name, in));
        // Reading stops at the end, or at an error: a directory, say, opens and fails only when
        // read. errno tells which error.
        if (!opens || in.bad()) {
            const char* why = strerror(errno);
            return std::cerr << "dlrate-report: cannot read " << shown(name) << ": " << why << "\n",
                   1;
        }
        const auto& lines = runs.back().unrecognised;
        if (!lines.empty()) {
            std::cerr << "dlrate-report: " << shown(runs.back().name) << ": " << lines.size()
                      << (lines.size() == 1 ? " line" : " lines") << " not recognised, skipped:";
            for (size_t i = 0; i < lines.size() && i < 20; i++) std::cerr << " " << lines[i];
            std::cerr << (lines.size() > 20 ? " ..." : "") << "\n";
        }
    }

    switch (format) {
    case Format::Json: dlrate::report::writeJsonLines(std::cout, runs); break;
    case Format::Csv: dlrate::report::writeCsv(std::cout, runs); break;
    case Format::Table: {
        const char* noColour = getenv("NO_COLOR");
        bool colour = isatty(STDOUT_FILENO) && (noColour == nullptr || *noColour == '\0');
        dlrate::report::writeTable(std::cout, runs, colour);
    }
    }
    if (!htmlFile.empty()) {
        std::ofstream page(htmlFile);
        dlrate::report::writeHtml(page, runs);
        if (!page) return std::cerr << "dlrate-report: cannot write " << shown(htmlFile) << "\n", 1;
    }
    return std::cout ? 0 : 1;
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
