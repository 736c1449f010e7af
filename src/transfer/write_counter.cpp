#include "transfer/write_counter.h"

#include "support/notation.h"

namespace dlrate {

size_t WriteCounter::Write(std::string_view piece, MonoClock::time_point now) {
    stepSize = static_cast<int64_t>(piece.size());
    totalRead += stepSize;
    if (now != lastReading_) {
        lastReading_ = now;
        auto sinceStart = std::chrono::duration_cast<std::chrono::nanoseconds>(now - startTime);
        wholeSecondsAtReading_ = static_cast<int64_t>(durationSeconds(sinceStart.count()));
    }
    if (wholeSecondsAtReading_ > elapsedSecs) {
        elapsedSecs = wholeSecondsAtReading_;
        if (!beQuiet_) printProgress();
    }
    return piece.size();
}

void WriteCounter::printProgress() const {
    // No declared length reads better as "unknown" than as the 18 EB that -1 would show.
    std::string total =
        contentSize == -1 ? "unknown" : formatBytes(static_cast<uint64_t>(contentSize));
    console_.writeLine(consoleText({Index + 1, ";", elapsedSecs, ";",
                                    formatBytes(static_cast<uint64_t>(totalRead)), ";", total, ";",
                                    stepSize, ";", shown_}));
}

void WriteCounter::printFinal() const {
    // A zero measured time has no meaningful rate.
    std::string rate = elapsedTime.count() == 0
                           ? "unknown"
                           : std::to_string(bitsPerSecond(totalRead, elapsedTime.count()));
    console_.writeLine(consoleText({"time =", elapsedTime, "size =", totalRead, "for ", shown_,
                                    "index", Index + 1, "bps: ", rate}));
}

} // namespace dlrate
