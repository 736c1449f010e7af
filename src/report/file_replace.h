#pragma once

#include <string>

namespace dlrate::report {

// Writes `content` to a new file in the folder of `path` (named after it, with ".tmp." and a
// random part: no "*.prom" pattern takes it for the real file; a name too long for that is cut
// short first) and renames it over `path`, so that a reader sees the old file or the new one,
// never part of one. The new file is readable by all, less the umask, like any file the report
// writes. Returns what went wrong, or empty.
std::string replaceFile(const std::string& path, const std::string& content);

// Writes `content` to `path` itself, as the shell's ">" does: through a link, to a device or a
// pipe alike. When a write fails, a regular file is removed rather than left to look whole.
// Returns what went wrong, or empty.
std::string writeFile(const std::string& path, const std::string& content);

} // namespace dlrate::report
