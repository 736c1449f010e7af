#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"

namespace dlrate {

// What the command line says. Written only while parsing, read-only afterwards.
struct Options {
    std::string cpuprofile; // empty: no CPU profile
    std::string memprofile; // empty: no heap profile
    bool beQuiet = false;   // silences progress lines only
    std::vector<std::string> urls;
};

// "-h" or "-help": the usage text alone, then status 2.
struct HelpRequest {};

// What a command line asks for: a run with these options, the usage text, or nothing it can do
// (an option error, whose text is the error line without its line feed; it ends the run with
// status 2 after the usage text).
using CommandLine = std::variant<Options, HelpRequest, Error>;

// Parses the arguments after the program name.
CommandLine parseOptions(const std::vector<std::string>& args);

// "Usage of NAME:" and one entry per option, generated from the option table.
std::string usageText(std::string_view programName);

} // namespace dlrate
