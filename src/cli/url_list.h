#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "support/result.h"

namespace dlrate {

// Appends the URLs of a list file ("-": standard input) to `urls`: one per line, blanks around
// it trimmed, empty lines and lines starting with "#" skipped. The error text reads like the
// operating system's: "open FILE: No such file or directory".
Result<void> appendURLList(const std::string& path, std::vector<std::string>& urls);

// Adds the URLs of the -input file, if any, after those of the command line. The error text is
// an option error's: invalid value "FILE" for flag -input: open FILE: ...
Result<void> readInputList(Options& options);

} // namespace dlrate
