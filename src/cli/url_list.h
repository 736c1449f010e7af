#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "support/result.h"

namespace dlrate {

// Appends the URLs of a list's text to `urls`: one per line, blanks around it trimmed, empty
// lines and lines starting with "#" skipped, a UTF-8 byte order mark at its start ignored.
void appendURLText(std::string_view text, std::vector<std::string>& urls);

// Appends the URLs of a list file ("-": standard input) to `urls`, as appendURLText reads them.
// The error text reads like the operating system's: "open FILE: No such file or directory".
Result<void> appendURLList(const std::string& path, std::vector<std::string>& urls);

// Adds the URLs of the -input file, if any, after those of the command line. The error text is
// an option error's: invalid value "FILE" for flag -input: open FILE: ...
Result<void> readInputList(Options& options);

} // namespace dlrate
