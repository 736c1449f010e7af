#include "transfer/write_counter.h"

#include "events/events.h"
#include "lines/line_forms.h"
#include "lines/notation.h"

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
        if (events_ != nullptr) writeProgressEvent();
    }
    return piece.size();
}

void WriteCounter::printProgress() const {
    console_.writeLine(
        progressLine({Index + 1, elapsedSecs, totalRead, contentSize, stepSize, shown_}));
}

void WriteCounter::writeProgressEvent() const noexcept {
    try {
        events_->write(progressEvent(EventLog::now(), Index + 1, elapsedSecs, totalRead));
    } catch (...) {
        // Out of memory for the line: the record loses it, the measurement goes on.
    }
}

void WriteCounter::printFinal() const {
    console_.writeLine(finalLine({elapsedTime, totalRead, shown_, Index + 1}));
}

} // namespace dlrate
