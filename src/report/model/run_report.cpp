/*
 * Derives durations, rates and totals from a run's raw figures, and builds the run from a stream
 * of lines. readRun picks one of two readers by the first non-empty line, feeds it the rest, and
 * sets flags that steer the figures: exact bytes let totalBytes count transfers that are not done,
 * and a wall clock makes spanSeconds use the wall window. aggregateMbps divides the one by the
 * other.
 */
#include "report/model/run_report.h"

#include <algorithm>
#include <cmath>

#include "report/model/capture_reader.h"
#include "report/model/events_reader.h"

namespace dlrate::report {

namespace {

// The builtin reports a difference that does not fit int64, where plain subtraction would be
// undefined. Negative results pass through: 5 less 8 gives -3.
std::optional<int64_t> difference(const std::optional<int64_t>& to, int64_t from) {
    int64_t d = 0;
    if (!to || __builtin_sub_overflow(*to, from, &d)) return std::nullopt;
    return d;
}

} // namespace

std::optional<int64_t> PhaseTimes::lookupDuration() const {
    return difference(lookup, queue.value_or(0));
}

std::optional<int64_t> PhaseTimes::connectDuration() const {
    // With queue 2, no lookup and connect 10, the result is 8.
    return difference(connect, lookup.value_or(queue.value_or(0)));
}

std::optional<int64_t> PhaseTimes::tlsDuration() const {
    // No fallback to an earlier moment: the figure would then include the connect time.
    if (!connect) return std::nullopt;
    return difference(tls, *connect);
}

std::vector<Stretch> stretches(const std::vector<BodyPoint>& points) {
    std::vector<Stretch> out;
    // `last` is the latest point accepted, not simply the one before. Points at seconds 0, 2, 2, 4
    // with 0, 1, 2, 3 million bytes give 4 Mbit/s over 0 to 2, then 8 over 2 to 4, measured from
    // the first point at second 2.
    for (size_t i = 1, last = 0; i < points.size(); i++) {
        double from = points[last].second, to = points[i].second;
        if (!(to > from)) continue;
        // Divided before the bits are counted: bytes near a double's top would overflow first.
        double bytes = std::max(0.0, points[i].bytes - points[last].bytes);
        out.push_back({from, to, bytes / (to - from) / 1e6 * 8});
        last = i;
    }
    return out;
}

const char* statusName(TransferReport::Status status) {
    switch (status) {
    case TransferReport::Status::Done: return "done";
    case TransferReport::Status::Error: return "error";
    case TransferReport::Status::Unfinished: return "unfinished";
    case TransferReport::Status::Interrupted: return "interrupted";
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn of an
    // enumerator left out above.
    return "?";
}

double RunReport::totalBytes() const {
    double total = 0;
    for (const auto& t : transfers)
        if (exactBytes || t.status == TransferReport::Status::Done) total += t.bytes;
    return total;
}

double WallWindow::seconds() const {
    // In two steps, so that any pair of int64 gives a difference without overflow.
    int64_t wholeSeconds = to / 1000000000 - from / 1000000000;
    // May be negative, which corrects the whole seconds: from 1.9 s to 3.1 s gives 2 whole seconds
    // and -0.8, so 1.2.
    int64_t restNs = to % 1000000000 - from % 1000000000;
    return double(wholeSeconds) + double(restNs) / 1e9;
}

std::optional<WallWindow> RunReport::wallWindow() const {
    std::optional<int64_t> first, last;
    for (const auto& t : transfers) {
        // The earliest start and the latest end may belong to different transfers.
        if (t.startWallNs && (!first || *t.startWallNs < *first)) first = t.startWallNs;
        if (t.endWallNs && (!last || *t.endWallNs > *last)) last = t.endWallNs;
    }
    if (!first || !last || *last <= *first) return std::nullopt;
    return WallWindow{*first, *last};
}

double RunReport::spanSeconds() const {
    if (hasWallClock) {
        auto window = wallWindow();
        return window ? window->seconds() : 0;
    }
    double span = 0;
    for (const auto& t : transfers)
        if (t.seconds) span = std::max(span, *t.seconds);
    return span;
}

std::optional<double> RunReport::aggregateMbps() const {
    double span = spanSeconds();
    if (span <= 0) return std::nullopt;
    return totalBytes() * 8 / span / 1e6;
}

RunReport readRun(const std::string& name, std::istream& in) {
    RunReport run;
    run.name = name;
    CaptureReader capture(run);
    EventsReader events(run);
    enum class Kind { Unknown, Capture, Events } kind = Kind::Unknown;
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        // Counted before empty lines are skipped, so `unrecognised` holds true positions in the
        // input, while `lines` counts non-empty lines only.
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        run.lines++;
        // Decided once and kept: a later line in the other format is simply unrecognised.
        if (kind == Kind::Unknown) kind = looksLikeEvent(line) ? Kind::Events : Kind::Capture;
        bool taken = kind == Kind::Events ? events.take(line) : capture.take(line);
        if (!taken) run.unrecognised.push_back(number);
    }
    // An events file (whose first event need not be "run") tells every figure exactly.
    if (kind == Kind::Events) run.exactBytes = run.hasPhases = run.hasWallClock = true;
    // Both can be finished safely in either order, since the reader that was fed no lines has no
    // transfers to add.
    events.finish();
    capture.finish();
    return run;
}

} // namespace dlrate::report
