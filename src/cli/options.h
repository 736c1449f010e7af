#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/request_options.h"
#include "support/result.h"

namespace dlrate {

// What the command line says. Written only while parsing, read-only afterwards.
struct Options {
    std::string cpuprofile;          // empty: no CPU profile
    std::string memprofile;          // empty: no heap profile
    std::string events;              // empty: no events file
    bool beQuiet = false;            // silences progress lines only
    bool live = false;               // a status line of the whole run on standard error
    std::vector<std::string> inputs; // files of more URLs in order, "-" for standard input
    bool keepGoing = false;          // a failure before the response head ends only its transfer
    bool fail = false;               // a final status outside 200-299 fails the transfer
    bool gzip = true;                // ask for gzip and count the decoded bytes
    IPFamily ipFamily = IPFamily::Any;
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30);
    std::chrono::nanoseconds headTimeout{0};  // 0: no limit
    std::chrono::nanoseconds stallTimeout{0}; // 0: no limit
    std::chrono::nanoseconds maxTime{0};      // 0: no limit
    std::vector<std::string> resolve;         // "host:port:address", as given
    std::vector<std::string> headers;         // "Name: value", checked; never printed
    bool version = false;                     // -version: print the versions instead of a run
    bool why = false;      // each failure's reason on standard error (also with keepGoing or fail)
    int64_t parallel = 0;  // at most this many transfers at once; 0: all of them
    bool location = false; // follow redirects to the final response
    int64_t maxRedirects = 10;        // with -location: at most this many hops
    std::vector<std::string> caFiles; // more trusted CAs, each file read and checked
    bool http3 = false;               // https URLs over HTTP/3 alone
    std::vector<std::string> urls;
};

// "-h" or "-help": the usage text alone, then status 2.
struct HelpRequest {};
// "-version": the versions on standard output, then status 0.
struct VersionRequest {};

// What a command line asks for: a run with these options, the usage text, the versions, or
// nothing it can do (an option error, whose text is the error line without its line feed; it
// ends the run with status 2 after the usage text).
using CommandLine = std::variant<Options, HelpRequest, VersionRequest, Error>;

// Parses the arguments after the program name.
CommandLine parseOptions(const std::vector<std::string>& args);

// "Usage of NAME:" and one entry per option, generated from the option table.
std::string usageText(std::string_view programName);

// One option of the table with the value in force, as a record of the run shows it: a switch as
// a boolean, a count as a number, a duration in duration notation, text as given, a list as given
// but for -header, of which only the names are shown (a value may carry a token).
struct ShownOption {
    std::string_view name;
    std::variant<bool, int64_t, std::string, std::vector<std::string>> value;
};

// Every option of the table, in name order.
std::vector<ShownOption> optionsInForce(const Options& options);

} // namespace dlrate
