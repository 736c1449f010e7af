#include "support/console.h"

#include <mutex>
#include <unistd.h>

#include "support/write_fully.h"

namespace dlrate {
namespace {

std::mutex stdoutLock;
std::mutex stderrLock;

} // namespace

Console& standardOutput() {
    static class : public Console {
    public:
        void writeLine(std::string_view line) override {
            std::lock_guard<std::mutex> hold(stdoutLock);
            (void)writeFully(STDOUT_FILENO, line); // a failed line is dropped: the run goes on
        }
    } out;
    return out;
}

void writeStderr(std::string_view text) {
    std::lock_guard<std::mutex> hold(stderrLock);
    (void)writeFully(STDERR_FILENO, text);
}

void writeStderrAndExit(std::string_view text, int status) noexcept {
    stderrLock.lock(); // never released: the process ends first
    (void)writeFully(STDERR_FILENO, text);
    _exit(status);
}

} // namespace dlrate
