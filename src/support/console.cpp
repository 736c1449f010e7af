#include "support/console.h"

#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "support/notation.h"

namespace dlrate {
namespace {

std::mutex stdoutLock;
std::mutex stderrLock;

// Hands the whole text to the descriptor, continuing after short writes and signals; any other
// failure drops the rest of the line.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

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
    writeAll(STDOUT_FILENO, line);
}

void writeStderr(std::string_view text) {
    std::lock_guard<std::mutex> hold(stderrLock);
    writeAll(STDERR_FILENO, text);
}

} // namespace dlrate
