#pragma once

#include <string_view>

namespace dlrate {

// Where the lines of a run go: standard output in the tool, a recorder in tests.
class Console {
public:
    // Writes one whole line, its line feed included.
    virtual void writeLine(std::string_view line) = 0;

protected:
    ~Console() = default;
};

// Standard output, the only way the program writes there: each line in one write, under the
// stream's lock. The outcome of the write is ignored on purpose: a closed pipe must not stop or
// change a measurement.
Console& standardOutput();

// Writes raw text to standard error in one write under that stream's lock (usage, option errors,
// fatal messages).
void writeStderr(std::string_view text);

// Writes `text` to standard error and ends the process with `status` while still holding that
// stream's lock, so that no other thread's line can follow it: the first such line is the last.
[[noreturn]] void writeStderrAndExit(std::string_view text, int status) noexcept;

} // namespace dlrate
