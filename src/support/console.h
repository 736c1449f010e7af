#pragma once

#include <functional>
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
// stream's lock. By default the outcome of the write is ignored on purpose: a closed pipe must
// not stop or change a measurement.
Console& standardOutput();

// Makes the first line that standard output cannot take (a closed pipe: EPIPE, SIGPIPE being
// ignored) call `onFailure` with the error number, once, outside every console lock. Set before
// any other thread writes.
void stopOnOutputFailure(std::function<void(int error)> onFailure);

// Writes raw text to standard error in one write under that stream's lock (usage, option errors,
// fatal messages).
void writeStderr(std::string_view text);

// Writes `text` to standard error and ends the process with `status` while still holding that
// stream's lock, so that no other thread's line can follow it: the first such line is the last.
[[noreturn]] void writeStderrAndExit(std::string_view text, int status) noexcept;

// The status line of a terminal (-live): kept as the last line of standard error, without a
// line feed. Every line written to standard error, and to standard output when both are the
// same terminal, first erases it (carriage return, erase line) and draws it again after, so no
// line is ever written into it; a fatal stop erases it and leaves it erased.
bool stderrIsTerminal();
// Draws (or redraws) the status line with `text`, cut to the terminal's width.
void drawStatusLine(std::string_view text);
// Replaces the status line with `text` as an ordinary last line (a line feed after it); no
// status line is drawn after this.
void endStatusLine(std::string_view text);
// Erases the status line and draws it no more.
void eraseStatusLine();

} // namespace dlrate
