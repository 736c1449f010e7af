#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "support/result.h"

namespace dlrate {

// Appends the URLs of a list's text to `urls`: one per line, blanks around it trimmed, empty
// lines and lines starting with "#" skipped, a UTF-8 byte order mark at its start ignored. A "#"
// after a blank starts a comment that runs to the line's end ("URL # note"); a "#" right after
// other text stays in the URL (a fragment).
void appendURLText(std::string_view text, std::vector<std::string>& urls);

// Appends the URLs of a list file ("-": standard input) to `urls`, as appendURLText reads them.
// The error text reads like the operating system's: "open FILE: No such file or directory".
Result<void> appendURLList(const std::string& path, std::vector<std::string>& urls);

// Adds the URLs of the -input files, in the order given, after those of the command line. The
// error text is an option error's: invalid value "FILE" for flag -input: open FILE: ...
Result<void> readInputList(Options& options);

// The line of a run whose -input files held no URL and that was given none either:
// "no URLs in FILE", several files named in order ("no URLs in a.txt, b.txt"), "-" as
// "standard input". Without a line feed.
std::string noURLsText(const std::vector<std::string>& files);

} // namespace dlrate
