#include "cli/options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <curl/curl.h>
#include <optional>

#include "cli/option_values.h"
#include "http/trust_store.h"
#include "lines/notation.h"
#include "support/quote.h"

namespace dlrate {
namespace {

// How an option reads: a switch (never takes the next argument), or an option with a value of
// the kind its usage entry names.
enum class Kind { Switch, Text, Duration, List, Count, TextList };

// Sets the option from its value (a switch gets "true" or "false"); the text of an error is the
// reason after "invalid value ... for flag -NAME: ".
using Setter = std::optional<std::string> (*)(Options&, std::string_view value);

// The value in force, as optionsInForce shows it.
using Shower = ShownOption (*)(const Options&, std::string_view name);

struct OptionSpec {
    std::string_view name;
    std::string_view help;
    Kind kind;
    Setter set;
    Shower show;
    std::string_view shownDefault = {}; // "(default X)" in the usage text when not empty
    bool secret = false;                // an invalid value is not repeated in the error line
    std::string_view valueName = {};    // names the value in the usage text, in place of its kind
};

// The setters of the rows; a switch is given "true" or "false".
template <bool Options::*field>
std::optional<std::string> setSwitch(Options& o, std::string_view on) {
    o.*field = on == "true";
    return std::nullopt;
}

// -4 and -6 share one holder: the last one given counts, and "=false" undoes only itself.
template <IPFamily family> std::optional<std::string> setFamily(Options& o, std::string_view on) {
    if (on == "true")
        o.ipFamily = family;
    else if (o.ipFamily == family)
        o.ipFamily = IPFamily::Any;
    return std::nullopt;
}

// Refused at once when the linked libcurl cannot speak HTTP/3, rather than by every transfer.
std::optional<std::string> setHTTP3(Options& o, std::string_view on) {
    o.http3 = on == "true";
    if (o.http3 && (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP3) == 0)
        return "this libcurl has no HTTP/3 (its GnuTLS flavour has)";
    return std::nullopt;
}

template <std::string Options::*field>
std::optional<std::string> setText(Options& o, std::string_view value) {
    o.*field = std::string(value);
    return std::nullopt;
}

template <std::chrono::nanoseconds Options::*field>
std::optional<std::string> setDuration(Options& o, std::string_view value) {
    auto nanoseconds = parseDurationInput(value);
    if (!nanoseconds) return "parse error";
    o.*field = std::chrono::nanoseconds(*nanoseconds);
    return std::nullopt;
}

// A whole number from 0 up, in decimal.
template <int64_t Options::*field>
std::optional<std::string> setCount(Options& o, std::string_view value) {
    int64_t n = 0;
    if (value.empty()) return "parse error";
    for (char c : value) {
        if (c < '0' || c > '9') return "parse error";
        if (n > (INT64_MAX - (c - '0')) / 10) return "value out of range";
        n = n * 10 + (c - '0');
    }
    o.*field = n;
    return std::nullopt;
}

// A repeatable option: each value is checked, then kept in the order given.
template <std::vector<std::string> Options::*field,
          std::optional<std::string> (*check)(std::string_view)>
std::optional<std::string> addChecked(Options& o, std::string_view value) {
    if (auto reason = check(value)) return reason;
    (o.*field).emplace_back(value);
    return std::nullopt;
}

// A repeatable file option, each value kept in the order given.
template <std::vector<std::string> Options::*field>
std::optional<std::string> addText(Options& o, std::string_view value) {
    (o.*field).emplace_back(value);
    return std::nullopt;
}

template <bool Options::*field> ShownOption showSwitch(const Options& o, std::string_view name) {
    return {name, o.*field};
}

template <IPFamily family> ShownOption showFamily(const Options& o, std::string_view name) {
    return {name, o.ipFamily == family};
}

template <int64_t Options::*field> ShownOption showCount(const Options& o, std::string_view name) {
    return {name, o.*field};
}

template <std::string Options::*field>
ShownOption showText(const Options& o, std::string_view name) {
    return {name, o.*field};
}

template <std::chrono::nanoseconds Options::*field>
ShownOption showDuration(const Options& o, std::string_view name) {
    return {name, formatDuration((o.*field).count())};
}

template <std::vector<std::string> Options::*field>
ShownOption showList(const Options& o, std::string_view name) {
    return {name, o.*field};
}

// The first file only, so that the field stays text in every record; the run event lists them all.
template <std::vector<std::string> Options::*field>
ShownOption showFirst(const Options& o, std::string_view name) {
    return {name, (o.*field).empty() ? std::string() : (o.*field).front()};
}

// A header's name only: its value may be a credential.
ShownOption showHeaderNames(const Options& o, std::string_view name) {
    std::vector<std::string> names;
    for (const std::string& header : o.headers) names.push_back(header.substr(0, header.find(':')));
    return {name, std::move(names)};
}

// Adding an option is one row; the usage text is generated from these rows in name order.
// clang-format off
constexpr auto optionTable = std::to_array<OptionSpec>({
    {"4", "use only IPv4 addresses", Kind::Switch, setFamily<IPFamily::V4>, showFamily<IPFamily::V4>},
    {"6", "use only IPv6 addresses", Kind::Switch, setFamily<IPFamily::V6>, showFamily<IPFamily::V6>},
    {"connect-timeout", "limit on name lookup, connect and TLS handshake together", Kind::Duration,
     setDuration<&Options::connectTimeout>, showDuration<&Options::connectTimeout>, "30s"},
    {"cacert", "trust the CA certificates in file too, besides the system's (repeatable)", Kind::List,
     addChecked<&Options::caFiles, checkCAFile>, showList<&Options::caFiles>, "", false, "FILE"},
    {"cpuprofile", "write cpu profile to file", Kind::Text, setText<&Options::cpuprofile>,
     showText<&Options::cpuprofile>},
    {"events", "write what happens during the run to file, as JSON Lines", Kind::Text,
     setText<&Options::events>, showText<&Options::events>},
    {"fail", "count a final response status outside 200-299 as a failed transfer", Kind::Switch,
     setSwitch<&Options::fail>, showSwitch<&Options::fail>},
    {"gzip", "ask for gzip and count the decoded bytes", Kind::Switch, setSwitch<&Options::gzip>, showSwitch<&Options::gzip>,
     "true"},
    {"head-timeout", "limit on the wait for the response head once the request is sent",
     Kind::Duration, setDuration<&Options::headTimeout>, showDuration<&Options::headTimeout>},
    {"header", "one more request header, \"Name: value\" (repeatable; never printed)", Kind::List,
     addChecked<&Options::headers, checkHeader>, showHeaderNames, "", true},
    {"http3", "fetch https URLs over HTTP/3 only (QUIC; TLS 1.3); http URLs stay HTTP/1.1",
     Kind::Switch, setHTTP3, showSwitch<&Options::http3>},
    {"input", "read more URLs from file, one per line (- for standard input; repeatable)",
     Kind::TextList, addText<&Options::inputs>, showFirst<&Options::inputs>},
    {"keep-going", "let a failure before the response head end only its own transfer",
     Kind::Switch, setSwitch<&Options::keepGoing>, showSwitch<&Options::keepGoing>},
    {"live", "show the run's progress in one status line on standard error", Kind::Switch,
     setSwitch<&Options::live>, showSwitch<&Options::live>},
    {"location", "follow redirects and measure the final response (-header values go only to the first URL's origin)",
     Kind::Switch, setSwitch<&Options::location>, showSwitch<&Options::location>},
    {"max-redirects", "with -location, follow at most N redirects", Kind::Count,
     setCount<&Options::maxRedirects>, showCount<&Options::maxRedirects>, "10"},
    {"max-time", "limit on one whole transfer", Kind::Duration, setDuration<&Options::maxTime>, showDuration<&Options::maxTime>},
    {"memprofile", "write memory profile to file", Kind::Text, setText<&Options::memprofile>, showText<&Options::memprofile>},
    {"parallel", "start at most N transfers at once, the others in order as transfers end (each announced as it starts); 0: all at once",
     Kind::Count, setCount<&Options::parallel>, showCount<&Options::parallel>},
    {"quiet", "don't show progress", Kind::Switch, setSwitch<&Options::beQuiet>, showSwitch<&Options::beQuiet>},
    {"resolve", "connect to ADDRESS for HOST:PORT, given as HOST:PORT:ADDRESS (repeatable)",
     Kind::List, addChecked<&Options::resolve, checkResolve>, showList<&Options::resolve>},
    {"stall-timeout", "fail a body that delivers no byte for this long", Kind::Duration,
     setDuration<&Options::stallTimeout>, showDuration<&Options::stallTimeout>},
    {"version", "print the versions of dlrate and its libraries, then exit", Kind::Switch,
     setSwitch<&Options::version>, showSwitch<&Options::version>},
    {"why", "say on standard error why each failed transfer failed, naming its index and URL (always on with -keep-going or -fail)",
     Kind::Switch, setSwitch<&Options::why>, showSwitch<&Options::why>},
});
// clang-format on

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

std::string_view typeWord(Kind kind) {
    switch (kind) {
    case Kind::Switch: return "";
    case Kind::Text: return "string";
    case Kind::Duration: return "duration";
    case Kind::List: return "value";
    case Kind::Count: return "int";
    case Kind::TextList: return "string"; // file names, as completion reads the word
    }
    return "";
}

Error optionError(std::string text) { return Error{std::move(text)}; }

std::array<const OptionSpec*, optionTable.size()> rowsInNameOrder() {
    std::array<const OptionSpec*, optionTable.size()> sorted;
    for (size_t i = 0; i < optionTable.size(); i++) sorted[i] = &optionTable[i];
    std::sort(sorted.begin(), sorted.end(),
              [](const OptionSpec* a, const OptionSpec* b) { return a->name < b->name; });
    return sorted;
}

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
        if (row->kind == Kind::Switch) {
            bool on = true;
            if (hasValue && !parseSwitchWord(value, on))
                return optionError("invalid boolean value " + quoteText(value) + " for -" +
                                   std::string(name) + ": parse error");
            std::string_view word = on ? "true" : "false";
            if (auto reason = row->set(options, word))
                return optionError("invalid boolean value " + quoteText(word) + " for -" +
                                   std::string(name) + ": " + *reason);
            continue;
        }
        if (!hasValue) {
            if (i == args.size())
                return optionError("flag needs an argument: -" + std::string(name));
            value = args[i++]; // taken whatever it looks like, a leading dash included
        }
        if (auto reason = row->set(options, value)) {
            std::string shown = row->secret ? "" : quoteText(value) + " ";
            return optionError("invalid value " + shown + "for flag -" + std::string(name) + ": " +
                               *reason);
        }
    }
    if (options.version) return VersionRequest{};
    options.urls.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return options;
}

std::string usageText(std::string_view programName) {
    const auto sorted = rowsInNameOrder();

    std::string text = "Usage of " + std::string(programName) + ":\n";
    for (const OptionSpec* row : sorted) {
        std::string entry = "  -" + std::string(row->name);
        std::string_view word = row->valueName.empty() ? typeWord(row->kind) : row->valueName;
        if (!word.empty()) entry += " " + std::string(word);
        // A short entry keeps its help on the same line, as the usual flag layout does.
        entry += entry.size() <= 4 ? "\t" : "\n    \t";
        entry += row->help;
        if (!row->shownDefault.empty())
            entry += " (default " + std::string(row->shownDefault) + ")";
        text += entry + "\n";
    }
    return text;
}

std::vector<ShownOption> optionsInForce(const Options& options) {
    std::vector<ShownOption> shown;
    for (const OptionSpec* row : rowsInNameOrder()) shown.push_back(row->show(options, row->name));
    return shown;
}

} // namespace dlrate
