#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dlrate {

// One operand of a console line. Text is printed as it is, integers in decimal, a duration in
// duration notation.
class Operand {
public:
    enum class Kind { Text, Signed, Unsigned, Duration };

    Operand(std::string_view text) : kind_(Kind::Text), text_(text) {}
    Operand(const std::string& text) : kind_(Kind::Text), text_(text) {}
    Operand(const char* text) : kind_(Kind::Text), text_(text) {}
    Operand(int64_t n) : kind_(Kind::Signed), signed_(n) {}
    Operand(uint64_t n) : kind_(Kind::Unsigned), unsigned_(n) {}
    Operand(std::chrono::nanoseconds d) : kind_(Kind::Duration), signed_(d.count()) {}

    void appendTo(std::string& out) const;

private:
    Kind kind_;
    std::string_view text_;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
};

// Renders operands joined by exactly one space and ended by one line feed.
std::string consoleText(std::initializer_list<Operand> operands);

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

// A line of operands on standard output.
void printLine(std::initializer_list<Operand> operands);

// Writes raw text to standard error in one write under that stream's lock (usage, option errors,
// fatal messages).
void writeStderr(std::string_view text);

} // namespace dlrate
