#pragma once

#include <string>
#include <string_view>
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

// Parses the arguments after the program name. On an option error the Error's text is the error
// line without its line feed; on a help request it is empty. Both end the run with status 2 after
// the usage text.
Result<Options> parseOptions(const std::vector<std::string>& args);

// "Usage of NAME:" and one entry per option, generated from the option table.
std::string usageText(std::string_view programName);

} // namespace dlrate
