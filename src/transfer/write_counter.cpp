/*
 * Keeps the byte count of one transfer and feeds it to the progress lines, the observer and the
 * shared live tally. bodyBegins adds the declared length to the tally, Write takes off each piece
 * as it arrives, and the destructor takes off what is left. startTime must be set before the first
 * Write, because whole seconds are measured from it.
 */
#include "transfer/write_counter.h"

#include "lines/line_forms.h"
#include "lines/notation.h"

namespace dlrate {

WriteCounter::~WriteCounter() {
    // inDeclared_ is set only when live_ is not null, so this test guards the pointer too.
    if (!inDeclared_) return;
    // What was declared but never came (a body cut short) is no longer to come.
    live_->declaredLeft.fetch_sub(contentSize - totalRead, std::memory_order_relaxed);
    live_->declaredRunning.fetch_sub(1, std::memory_order_relaxed);
}

void WriteCounter::bodyBegins(int64_t declared) {
    contentSize = declared;
    if (live_ == nullptr || declared < 0 || inDeclared_) return;
    inDeclared_ = true;
    live_->declaredLeft.fetch_add(declared, std::memory_order_relaxed);
    live_->declaredRunning.fetch_add(1, std::memory_order_relaxed);
}

size_t WriteCounter::Write(std::string_view piece, MonoClock::time_point now) {
    stepSize = static_cast<int64_t>(piece.size());
    totalRead += stepSize;
    if (live_ != nullptr) {
        live_->bytes.fetch_add(stepSize, std::memory_order_relaxed);
        if (inDeclared_) live_->declaredLeft.fetch_sub(stepSize, std::memory_order_relaxed);
    }
    if (now != lastReading_) {
        lastReading_ = now;
        auto sinceStart = std::chrono::duration_cast<std::chrono::nanoseconds>(now - startTime);
        wholeSecondsAtReading_ = static_cast<int64_t>(durationSeconds(sinceStart.count()));
    }
    // A stall from second 2 to second 5 gives one line, for 5, and none for 3 or 4.
    if (wholeSecondsAtReading_ > elapsedSecs) {
        elapsedSecs = wholeSecondsAtReading_;
        if (!beQuiet_) printProgress();
        observer_.progressed(Index + 1, elapsedSecs, totalRead);
    }
    return piece.size();
}

void WriteCounter::printProgress() const {
    console_.writeLine(
        progressLine({Index + 1, elapsedSecs, totalRead, contentSize, stepSize, shown_}));
}

void WriteCounter::printFinal() const {
    console_.writeLine(finalLine({elapsedTime, totalRead, shown_, Index + 1}));
}

} // namespace dlrate
