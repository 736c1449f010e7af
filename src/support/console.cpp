#include "support/console.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/write_fully.h"

namespace dlrate {
namespace {

// Lock order: standard output's before standard error's, never the other way round.
std::mutex stdoutLock;
std::mutex stderrLock;

std::function<void(int)> outputFailure; // set once before the transfers start
std::atomic<bool> outputFailureTold{false};

// The status line, under stderrLock. `statusShown` is also read without the lock, to spare
// standard output's lines the second lock when no status line is drawn.
std::atomic<bool> statusShown{false};
std::atomic<bool> statusSharesStdout{false}; // standard output is the same terminal
std::string statusText;

constexpr std::string_view eraseLine = "\r\033[K";

// The status line's text as drawn: erase, then the text cut to the terminal's width (a line
// that wraps could no longer be erased whole).
std::string statusDrawing(std::string_view text) {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        text.size() >= size.ws_col)
        text = text.substr(0, size.ws_col - 1u);
    return std::string(eraseLine) + std::string(text);
}

bool sameTerminal(int a, int b) {
    struct stat sa {
    }, sb{};
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

} // namespace

Console& standardOutput() {
    static class : public Console {
    public:
        void writeLine(std::string_view line) override {
            int failed = 0;
            {
                std::lock_guard<std::mutex> hold(stdoutLock);
                if (statusSharesStdout.load(std::memory_order_relaxed)) {
                    std::lock_guard<std::mutex> status(stderrLock);
                    bool shown = statusShown.load(std::memory_order_relaxed);
                    if (shown) (void)writeFully(STDERR_FILENO, eraseLine);
                    if (!writeFully(STDOUT_FILENO, line)) failed = errno;
                    if (shown) (void)writeFully(STDERR_FILENO, statusText);
                } else if (!writeFully(STDOUT_FILENO, line)) {
                    failed = errno;
                }
            }
            // Told outside the locks: the one told may end the process with a line of its own.
            if (failed != 0 && outputFailure && !outputFailureTold.exchange(true))
                outputFailure(failed);
        }
    } out;
    return out;
}

void stopOnOutputFailure(std::function<void(int error)> onFailure) {
    outputFailure = std::move(onFailure);
}

void writeStderr(std::string_view text) {
    std::lock_guard<std::mutex> hold(stderrLock);
    if (!statusShown.load(std::memory_order_relaxed)) {
        (void)writeFully(STDERR_FILENO, text);
        return;
    }
    (void)writeFully(STDERR_FILENO, std::string(eraseLine) + std::string(text) + statusText);
}

void writeStderrAndExit(std::string_view text, int status) noexcept {
    stderrLock.lock(); // never released: the process ends first
    if (statusShown.load(std::memory_order_relaxed)) (void)writeFully(STDERR_FILENO, eraseLine);
    (void)writeFully(STDERR_FILENO, text);
    _exit(status);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void drawStatusLine(std::string_view text) {
    std::string drawing = statusDrawing(text);
    // Both locks, in their order: a line of standard output never sees the line half set up.
    std::lock_guard<std::mutex> out(stdoutLock);
    std::lock_guard<std::mutex> hold(stderrLock);
    if (!statusShown.load(std::memory_order_relaxed))
        statusSharesStdout.store(sameTerminal(STDOUT_FILENO, STDERR_FILENO));
    statusText = std::move(drawing);
    (void)writeFully(STDERR_FILENO, statusText);
    statusShown.store(true);
}

void endStatusLine(std::string_view text) {
    std::lock_guard<std::mutex> out(stdoutLock);
    std::lock_guard<std::mutex> hold(stderrLock);
    statusShown.store(false);
    (void)writeFully(STDERR_FILENO, std::string(eraseLine) + std::string(text) + "\n");
    statusText.clear();
}

void eraseStatusLine() {
    std::lock_guard<std::mutex> out(stdoutLock);
    std::lock_guard<std::mutex> hold(stderrLock);
    if (!statusShown.load(std::memory_order_relaxed)) return;
    statusShown.store(false);
    (void)writeFully(STDERR_FILENO, eraseLine);
    statusText.clear();
}

} // namespace dlrate
