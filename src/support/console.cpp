#include "support/console.h"

#include <mutex>
#include <unistd.h>

#include "support/write_fully.h"

namespace dlrate {
namespace {

std::mutex stdoutLock;
std::mutex stderrLock;

} // namespace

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
