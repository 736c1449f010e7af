#include "cli/options.h"

#include <algorithm>
#include <array>

#include "support/quote.h"

namespace dlrate {
namespace {

struct OptionSpec {
    std::string_view name;
    std::string_view help;
    std::string Options::*text; // set for options that take a file name
    bool Options::*toggle;      // set for switches
};

// Adding an option is one row; the usage text is generated from these rows in name order.
constexpr std::array<OptionSpec, 3> optionTable{{
    {"cpuprofile", "write cpu profile to file", &Options::cpuprofile, nullptr},
    {"memprofile", "write memory profile to file", &Options::memprofile, nullptr},
    {"quiet", "don't show progress", nullptr, &Options::beQuiet},
}};

const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& row : optionTable)
        if (row.name == name) return &row;
    return nullptr;
}

bool parseSwitchWord(std::string_view word, bool& value) {
    static constexpr std::string_view on[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view off[] = {"0", "f", "F", "FALSE", "false", "False"};
    if (std::find(std::begin(on), std::end(on), word) != std::end(on)) return value = true, true;
    if (std::find(std::begin(off), std::end(off), word) != std::end(off))
        return value = false, true;
    return false;
}

Error optionError(std::string text) { return Error{std::move(text)}; }

} // namespace

CommandLine parseOptions(const std::vector<std::string>& args) {
    Options options;
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break; // "", "-" and the first operand start the URLs
        size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) { // "--" ends the options and is dropped
            i++;
            break;
        }
        std::string_view name = std::string_view(arg).substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return optionError("bad flag syntax: " + arg);
        i++;

        bool hasValue = false;
        std::string_view value;
        if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }

        const OptionSpec* row = findOption(name);
        if (row == nullptr) {
            if (name == "h" || name == "help") return HelpRequest{};
            return optionError("flag provided but not defined: -" + std::string(name));
        }
        if (row->toggle != nullptr) {
            bool on = true;
            if (hasValue && !parseSwitchWord(value, on))
                return optionError("invalid boolean value " + quoteText(value) + " for -" +
                                   std::string(name) + ": parse error");
            options.*(row->toggle) = on;
            continue;
        }
        if (!hasValue) {
            if (i == args.size())
                return optionError("flag needs an argument: -" + std::string(name));
            value = args[i++]; // taken whatever it looks like, a leading dash included
        }
        options.*(row->text) = std::string(value);
    }
    options.urls.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return options;
}

std::string usageText(std::string_view programName) {
    std::array<const OptionSpec*, optionTable.size()> sorted;
    for (size_t i = 0; i < optionTable.size(); i++) sorted[i] = &optionTable[i];
    std::sort(sorted.begin(), sorted.end(),
              [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });

    std::string text = "Usage of " + std::string(programName) + ":\n";
    for (const OptionSpec* row : sorted) {
        text += "  -" + std::string(row->name);
        if (row->text != nullptr) text += " string";
        text += "\n    \t" + std::string(row->help) + "\n";
    }
    return text;
}

} // namespace dlrate
