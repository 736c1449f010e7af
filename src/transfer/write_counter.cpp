#include "transfer/write_counter.h"

#include "http/url.h"
#include "support/console.h"
#include "support/notation.h"

namespace dlrate {

size_t WriteCounter::Write(std::string_view piece) {
    stepSize = static_cast<int64_t>(piece.size());
    totalRead += stepSize;
    if (piecesOnClock_ == 0) {
        auto sinceStart =
            std::chrono::duration_cast<std::chrono::nanoseconds>(MonoClock::now() - startTime);
        wholeSecondsNow_ = static_cast<int64_t>(durationSeconds(sinceStart.count()));
    }
    if (++piecesOnClock_ == clockEvery) piecesOnClock_ = 0;
    if (wholeSecondsNow_ > elapsedSecs) {
        elapsedSecs = wholeSecondsNow_;
        if (!beQuiet) printProgress();
    }
    return piece.size();
}

void WriteCounter::printProgress() const {
    // No declared length reads better as "unknown" than as the 18 EB that -1 would show.
    std::string total =
        contentSize == -1 ? "unknown" : formatBytes(static_cast<uint64_t>(contentSize));
    printLine({Index + 1, ";", elapsedSecs, ";", formatBytes(static_cast<uint64_t>(totalRead)), ";",
               total, ";", stepSize, ";", displayURL(URL)});
}

void WriteCounter::printFinal() const {
    // A zero measured time has no meaningful rate.
    std::string rate = elapsedTime.count() == 0
                           ? "unknown"
                           : std::to_string(bitsPerSecond(totalRead, elapsedTime.count()));
    printLine({"time =", elapsedTime, "size =", totalRead, "for ", displayURL(URL), "index",
               Index + 1, "bps: ", rate});
}

} // namespace dlrate
