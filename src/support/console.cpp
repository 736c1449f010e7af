#include "support/console.h"

#include <mutex>
#include <unistd.h>

#include "lines/notation.h"
#include "support/write_fully.h"

namespace dlrate {
namespace {

std::mutex stdoutLock;
std::mutex stderrLock;

} // namespace

void Operand::appendTo(std::string& out) const {
    switch (kind_) {
    case Kind::Text:
        out.append(text_);
        break;
    case Kind::Signed:
        out.append(std::to_string(signed_));
        break;
    case Kind::Unsigned:
        out.append(std::to_string(unsigned_));
        break;
    case Kind::Duration:
        out.append(formatDuration(signed_));
        break;
    }
}

std::string consoleText(std::initializer_list<Operand> operands) {
    std::string line;
    line.reserve(128);
    bool first = true;
    for (const Operand& op : operands) {
        if (!first) line.push_back(' ');
        first = false;
        op.appendTo(line);
    }
    line.push_back('\n');
    return line;
}

void printLine(std::initializer_list<Operand> operands) {
    std::string line = consoleText(operands);
    std::lock_guard<std::mutex> hold(stdoutLock);
    (void)writeFully(STDOUT_FILENO, line); // a failed line is dropped: the run goes on
}

void writeStderr(std::string_view text) {
    std::lock_guard<std::mutex> hold(stderrLock);
    (void)writeFully(STDERR_FILENO, text);
}

} // namespace dlrate
