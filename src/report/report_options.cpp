/*
 * Turns the command line into a ReportOptions and builds the usage text, both from one table of
 * options. The parser looks a name up in the table, learns from the row whether a value belongs to
 * it, and hands the value to the row's setter, which stores it or returns a reason that the parser
 * wraps into a message. The first error ends the parsing. The check that involves two options
 * waits until all arguments are read, so their order does not matter.
 */
#include "report/report_options.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "report/formats/table.h"

namespace dlrate::report {
namespace {

// Sets the option from its value (empty for a switch); an error is the reason after the name.
using Setter = std::optional<std::string> (*)(ReportOptions&, const std::string& value);

struct OptionSpec {
    std::string_view name;  // with its dashes
    // The parser goes by this too: a row with a name here demands a value, and a row without one
    // refuses "--name=value".
    std::string_view value; // the value's name in the usage text; empty for a switch
    std::string_view help;
    Setter set;
};

// The format is a template argument so that each row has a plain function that fits Setter. The
// format options write the same member, so the last one given wins: "--json --csv" gives CSV.
template <ReportOptions::Format format>
std::optional<std::string> setFormat(ReportOptions& o, const std::string&) {
    o.format = format;
    return std::nullopt;
}

template <std::string ReportOptions::*field>
std::optional<std::string> setFile(ReportOptions& o, const std::string& value) {
    // An empty name is refused because an empty string in ReportOptions means the option was not
    // given. "-" passes, as it is not empty.
    if (value.empty()) return "an empty file name";
    o.*field = value;
    return std::nullopt;
}

// The value must match exactly; o.order is left as it was when it does not.
std::optional<std::string> setSort(ReportOptions& o, const std::string& value) {
    if (value == "index")
        o.order = SortOrder::Index;
    else if (value == "rate")
        o.order = SortOrder::Rate;
    else if (value == "ttfb")
        o.order = SortOrder::Ttfb;
    else
        return "not index, rate or ttfb";
    return std::nullopt;
}

template <bool ReportOptions::*field>
std::optional<std::string> setSwitch(ReportOptions& o, const std::string&) {
    o.*field = true;
    return std::nullopt;
}

// Adding an option is one row; the usage text is generated from these rows in name order.
// clang-format off
constexpr auto optionTable = std::to_array<OptionSpec>({
    {"--check", "", "print no table; exit with status 1, and say why on standard error, when a transfer failed or never ended or a run did not finish", setSwitch<&ReportOptions::check>},
    {"--csv", "", "the same records as --json, as CSV", setFormat<ReportOptions::Format::Csv>},
    {"--html", "FILE", "also write a self-contained page of charts and the table per run", setFile<&ReportOptions::htmlFile>},
    {"--json", "", "one JSON object per transfer and per run (JSON Lines) instead of the table", setFormat<ReportOptions::Format::Json>},
    {"--merge", "", "read the runs (events files, one per host) as one measurement from several places: each host's figures, all hosts together over the time they were all measuring, and each URL's rate on every host side by side", setSwitch<&ReportOptions::merge>},
    {"--prom", "FILE", "also write the run's figures for node_exporter's textfile collector (one run only); - writes them to standard output instead of the table", setFile<&ReportOptions::promFile>},
    {"--sort", "ORDER", "order of the table's rows: index (the default), rate (slowest first) or ttfb (slowest first)", setSort},
    {"--version", "", "print the version and exit", setSwitch<&ReportOptions::version>},
});
// clang-format on

// `text` in lines of at most `width` columns after an indent of `indent` spaces.
std::string wrapped(std::string_view text, size_t indent, size_t width) {
    std::string out, line;
    while (!text.empty()) {
        // For the last word find gives npos, and substr then takes all that is left.
        size_t end = text.find(' ');
        std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The 1 is the space before the word. With an indent of 6 and a width of 80, a line holds
        // up to 74 characters of text. A longer word is not broken but gets a line of its own, and
        // the check for an empty line keeps a blank one from being written before it.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
    }
    // The loop writes a line only when the next word does not fit, so the last line is still to be
    // written here.
    return out + std::string(indent, ' ') + line + "\n";
}

} // namespace

Result<ReportOptions> parseReportOptions(const std::vector<std::string>& args) {
    ReportOptions o;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // As in dlrate's usage, the help options are not rows: the usage they print is the table.
        if (arg == "-h" || arg == "--help") {
            // Parsing goes on after a help option, so a bad argument further along still gives an
            // Error.
            o.help = true;
            continue;
        }
        // A lone "-" is too short to be an option and is kept as a file, which stands for standard
        // input.
        if (arg.size() < 2 || arg[0] != '-') {
            o.files.push_back(arg);
            continue;
        }
        // "--name=value" or "--name value", as for dlrate.
        size_t equals = arg.find('=');
        // The split is at the first equals sign, so "--html=a=b.html" gives the value "a=b.html".
        // Without an equals sign the name is the whole argument.
        std::string name = arg.substr(0, equals);
        auto row = std::find_if(optionTable.begin(), optionTable.end(),
                                [&](const OptionSpec& r) { return r.name == name; });
        if (row == optionTable.end()) return Error{"unknown option " + name};
        std::string value;
        if (equals != std::string::npos) {
            if (row->value.empty()) return Error{"option " + name + " takes no value"};
            value = arg.substr(equals + 1);
        } else if (!row->value.empty()) {
            if (i + 1 == args.size()) return Error{"option " + arg + " needs a value"};
            // The next argument is taken as the value whatever it starts with, which is how
            // "--prom -" works. Advancing i keeps it from being read again as a file or an option.
            value = args[++i];
        }
        // For "--sort=size" the message reads: invalid value "size" for --sort: not index, rate or
        // ttfb.
        if (auto reason = row->set(o, value)) {
            std::string text = "invalid value \"";
            text.append(value).append("\" for ").append(name).append(": ").append(*reason);
            return Error{text};
        }
    }
    // Callers can rely on at least one entry in files.
    if (o.files.empty()) o.files.emplace_back("-");
    // Only "-" clashes with the record formats; with a real file name, --prom can go with --json
    // or --csv.
    if (o.promFile == "-" && o.format != ReportOptions::Format::Table)
        return Error{std::string("--prom - and ") +
                     (o.format == ReportOptions::Format::Json ? "--json" : "--csv") +
                     " cannot both write to standard output"};
    return o;
}

std::string reportUsage() {
    // Pointers are sorted because the table itself is constant; its rows may therefore stand in
    // any order.
    std::array<const OptionSpec*, optionTable.size()> sorted;
    for (size_t i = 0; i < optionTable.size(); i++) sorted[i] = &optionTable[i];
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->name < b->name; });

    std::string text =
        "Usage: dlrate-report [OPTION...] [RUN...]\n"
        "Reads dlrate runs (events files written with -events, or captured standard\n"
        "output; files, or standard input when none or \"-\") and prints a summary\n"
        "table per run.\n";
    for (const OptionSpec* row : sorted) {
        std::string entry = "  " + std::string(row->name);
        if (!row->value.empty()) entry += " " + std::string(row->value);
        text += entry + "\n" + wrapped(row->help, 6, 80);
    }
    return text;
}

} // namespace dlrate::report
