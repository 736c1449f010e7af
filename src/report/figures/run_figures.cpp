/*
 * Works out the numbers behind a report's tables and charts from a RunReport, which it leaves
 * unchanged. bodyPoints is the common base: it turns one transfer into points in time, which
 * peakMbps searches for the fastest stretch and aggregateThroughput shifts to a shared origin and
 * spreads over bins. slowestFirst orders the transfers and tableTransfers cuts that order to size.
 * Both return pointers into run.transfers, so the run must outlive them and its list must not
 * change meanwhile.
 */
#include "report/figures/run_figures.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "report/formats/svg.h"

namespace dlrate::report {

using Status = TransferReport::Status;

std::optional<double> rateMbps(const TransferReport& t) {
    if (t.rateBps) return double(*t.rateBps) / 1e6;
    return t.averageMbps;
}

bool smallObjects(const RunReport& run) {
    bool any = false;
    for (const auto& t : run.transfers) {
        if (t.status != Status::Done) continue;
        // One finished transfer of unknown time, or of exactly 1 s or more, settles the answer for
        // the whole run.
        if (!t.seconds || *t.seconds >= 1) return false;
        any = true;
    }
    return any;
}

std::optional<double> totalSeconds(const TransferReport& t) {
    if (t.phases.total) return double(*t.phases.total) / 1e9;
    return t.seconds;
}

std::vector<const TransferReport*> slowestFirst(const RunReport& run) {
    std::vector<const TransferReport*> order;
    order.reserve(run.transfers.size());
    for (const auto& t : run.transfers) order.push_back(&t);
    bool small = smallObjects(run);
    auto key = [small](const TransferReport* t) {
        // Not finished: rank 0; finished: by rate, an unknown one (a zero time) last; small
        // objects by their time, longest first.
        auto figure = small ? totalSeconds(*t) : rateMbps(*t);
        bool done = t->status == Status::Done;
        // The sort is ascending, so times are negated to bring the longest forward: 0.9 s becomes
        // -0.9 and precedes 0.2 s at -0.2. Rates stay as they are, the lowest first. A transfer
        // not done, or without a figure, gets 0 and is placed by the other parts of the key.
        double value = done && figure ? (small ? -*figure : *figure) : 0.0;
        return std::make_tuple(done ? 1 : 0, done && !figure ? 1 : 0, value, t->index);
    };
    // Should two transfers share even the index, the stable sort leaves them in the run's order.
    std::stable_sort(
        order.begin(), order.end(),
        [&](const TransferReport* a, const TransferReport* b) { return key(a) < key(b); });
    return order;
}

std::vector<const TransferReport*> tableTransfers(const RunReport& run, size_t rows) {
    auto order = slowestFirst(run);
    // slowestFirst puts whatever is not done ahead of the finished, so this one position splits
    // the list; it is the end when none finished.
    auto firstDone = std::find_if(order.begin(), order.end(), [](const TransferReport* t) {
        return t->status == Status::Done;
    });
    size_t notDone = size_t(firstDone - order.begin()), done = order.size() - notDone;
    // With 10 rows, 8 not done and 30 done, this gives max(5, 0) = 5 and leaves 5 for the
    // finished. With only 2 done it gives max(5, 8) = 8, so no row is wasted. Capping done at rows
    // keeps the unsigned subtraction from wrapping.
    size_t notDoneShown = std::min(notDone, std::max(rows / 2, rows - std::min(done, rows)));
    size_t doneShown = std::min(done, rows - notDoneShown);
    std::vector<const TransferReport*> shown(order.begin(),
                                             order.begin() + std::ptrdiff_t(notDoneShown));
    shown.insert(shown.end(), firstDone, firstDone + std::ptrdiff_t(doneShown));
    return shown;
}

std::vector<BodyPoint> bodyPoints(const TransferReport& t, bool rounded) {
    std::vector<BodyPoint> points{{0, 0}};
    for (const auto& [second, bytes] : t.progress) points.push_back({double(second), bytes});
    // The end's time is elapsedNs if the transfer also has a head time, else the seconds of a
    // finished transfer. Failing both, the points stop at the last progress line.
    std::optional<BodyPoint> end;
    if (t.elapsedNs && t.headWallNs)
        end = BodyPoint{double(*t.elapsedNs) / 1e9, t.bytes};
    else if (t.status == Status::Done && t.seconds)
        end = BodyPoint{*t.seconds, t.bytes};
    if (!end) return points;
    // The size test protects the head point. For a rounded run that ends at 1,234,567 bytes, a
    // last line of 1,230,000 is above 99.5% of it (about 1,228,394), so it gives way to the end
    // point.
    if (points.size() > 1 && points.back().bytes >= end->bytes * (rounded ? 0.995 : 1))
        points.pop_back();
    points.push_back(*end);
    return points;
}

std::optional<double> peakMbps(const TransferReport& t, bool rounded) {
    if (t.progress.empty()) return std::nullopt;
    std::optional<double> peak;
    // The result stays empty when no stretch lasts a full second, even though there was progress.
    for (const auto& s : stretches(bodyPoints(t, rounded)))
        if (s.to - s.from >= 1 && (!peak || s.mbps > *peak)) peak = s.mbps;
    return peak;
}

double TimeGrid::seconds(size_t bin) const {
    // With width 0.5 and span 1.2, bin 2 starts at 1.0 and lasts 0.2. For bin 3 the difference is
    // negative and the width is returned, so mbps has a positive divisor.
    double to = std::min(from(bin) + width, span), own = to - from(bin);
    // Within a billionth of the width is whole: the sum above rounds.
    return own > 0 && own < width * (1 - 1e-9) ? own : width;
}

bool shownBeside(double rate, double seconds, double unit, double wholeTop) {
    // If whole bins reach 90, the scale is 94.5 rounded up to 100: a sliver at 100 is drawn and
    // one at 120 is not. From half a unit up the rate does not matter.
    return seconds >= unit / 2 || rate <= niceCeiling(wholeTop * 1.05);
}

bool TimeBins::drawn(size_t i) const {
    if (!cutShort(i)) return true;
    auto top = busiest();
    // The busiest bin is a cut one only when no bin is whole, and then there is nothing to measure
    // it against.
    return top && (*top == i || shownBeside(mbps(i), seconds(i), width, mbps(*top)));
}

double TimeBins::topMbps() const {
    double top = 0;
    // Asks drawn first, so that a sliver left out of the chart cannot stretch its scale.
    for (size_t i = 0; i < bytes.size(); i++)
        if (std::isfinite(mbps(i)) && drawn(i)) top = std::max(top, mbps(i));
    return top;
}

double binWidth(double span, size_t maxBins) {
    // Rounding the width up can only lower the number of bins: 45 s in at most 120 asks for 0.375
    // s, which becomes 0.5 s and fills 90. A maxBins of 0 counts as 1 to avoid dividing by zero.
    return niceCeiling(span / double(std::max<size_t>(maxBins, 1)));
}

TimeBins aggregateThroughput(const RunReport& run, size_t maxBins) {
    TimeBins bins;
    bins.wallClock = run.hasWallClock;
    // Becomes the earliest wall time of the run and its transfers, so the offsets below are not
    // negative. Any head time sets it, which is why the offset can dereference it untested.
    std::optional<int64_t> origin = run.startWallNs;
    if (run.hasWallClock)
        for (const auto& t : run.transfers)
            for (const auto& wall : {t.startWallNs, t.headWallNs})
                if (wall && (!origin || *wall < *origin)) origin = wall;
    std::vector<std::vector<BodyPoint>> bodies;
    for (const auto& t : run.transfers) {
        double offset = 0;
        if (run.hasWallClock) {
            if (!t.headWallNs) continue; // no body without a head
            // In doubles: two wall clocks of a crafted file may lie further apart than int64 holds.
            offset = (double(*t.headWallNs) - double(*origin)) / 1e9;
        }
        auto points = bodyPoints(t, !run.exactBytes);
        for (auto& p : points) {
            p.second += offset;
            if (std::isfinite(p.second)) bins.span = std::max(bins.span, p.second);
        }
        bodies.push_back(std::move(points));
    }
    bins.width = binWidth(bins.span, maxBins);
    double count = std::ceil(bins.span / bins.width);
    // A count below 1 (a run that spans no time), not a number or above maxBins falls back to one
    // bin. There is thus at least one, and the subtraction for last cannot wrap.
    bins.bytes.assign(count >= 1 && count <= double(maxBins) ? size_t(count) : 1, 0);
    size_t last = bins.bytes.size() - 1;
    auto binOf = [&](double second) {
        // A point at the very end can fall one past the last bin: 10 s in bins of 0.1 s gives 100,
        // which is pulled back to 99. The limit is applied before the cast, since a double too
        // large for size_t has no defined conversion.
        double i = std::floor(second / bins.width);
        return i >= 0 ? size_t(std::min(i, double(last))) : 0;
    };
    for (const auto& points : bodies)
        for (size_t i = 1; i < points.size(); i++) {
            double from = points[i - 1].second, to = points[i].second;
            // A byte count that steps back adds nothing, rather than taking bytes out of a bin.
            double bytes = std::max(0.0, points[i].bytes - points[i - 1].bytes);
            size_t first = binOf(from), final = binOf(to);
            // An interval of no length must stop here, as the shares below divide by to - from.
            if (!(to > from) || first == final) {
                bins.bytes[first] += bytes;
                continue;
            }
            // Each bin takes its share of the interval; the last takes what is left, so that
            // the bins add up to exactly the bytes read.
            double given = 0;
            // For 100 bytes between 0.5 s and 2.5 s in bins of 1 s, bin 0 gets 25 and bin 1 gets
            // 50, which leaves 25 for bin 2.
            for (size_t b = first; b < final; b++) {
                double share = bytes *
                               (std::min(to, double(b + 1) * bins.width) -
                                std::max(from, double(b) * bins.width)) /
                               (to - from);
                bins.bytes[b] += share;
                given += share;
            }
            bins.bytes[final] += std::max(0.0, bytes - given);
        }
    return bins;
}

namespace {

// Steps of a log scale that read as round figures: per decade 3 (1-2-5), 5 or 10 (the
// preferred numbers of R5 and R10, equal steps of the logarithm to within 1%).
const std::vector<double>& logSteps(double decades) {
    static const std::vector<double> three{1, 2, 5}, five{1, 1.6, 2.5, 4, 6.3},
        ten{1, 1.25, 1.6, 2, 2.5, 3.15, 4, 5, 6.3, 8};
    // Wider ranges take coarser steps, which keeps the bins to a similar number: four decades of 3
    // make about 12, two of 5 about 10.
    return decades >= 4 ? three : decades >= 2 ? five : ten;
}

// The edges of a log scale from the last step at or below `min` to the first above `max`
// (0 < min < max).
std::vector<double> logEdges(double min, double max) {
    const auto& steps = logSteps(std::log10(max / min));
    std::vector<double> edges;
    double power = std::pow(10, std::floor(std::log10(min)));
    // The cap exceeds the whole range of a double, so it bounds the loop without cutting a scale
    // short.
    for (int decade = 0; decade < 700 && (edges.empty() || edges.back() <= max); decade++) {
        for (double step : steps) {
            double edge = step * power;
            // Each step still at or below min replaces the list, so only the last of them remains
            // as the first edge. For 3 to 70 that is 2.5, followed by 3.15, 4 and so on up to 80.
            if (edge <= min)
                edges.assign(1, edge);
            else if (edges.empty() || edges.back() <= max)
                edges.push_back(edge);
        }
        power *= 10;
    }
    return edges;
}

} // namespace

Histogram rateHistogram(const std::vector<double>& mbps) {
    Histogram h;
    std::vector<double> values;
    for (double v : mbps)
        if (std::isfinite(v) && v >= 0) values.push_back(v);
    if (values.empty()) return h;
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    double min = *low, max = *high;
    // A smallest rate of 0 has no logarithm and keeps the scale linear, however wide the spread.
    h.logarithmic = min > 0 && max / min > 20;
    std::vector<double> edges;
    if (h.logarithmic) {
        edges = logEdges(min, max);
    } else {
        // Rates from 10 to 82 ask for 6, rounded up to 10, and make 8 bins from 10 to 90. When all
        // are equal the step comes from the rate itself, at least 1, so it stays above zero: 42
        // gives one bin from 40 to 45.
        double step = niceCeiling(max > min ? (max - min) / 12 : std::max(max, 1.0) / 10);
        double start = std::floor(min / step) * step;
        for (size_t i = 0; edges.empty() || edges.back() <= max; i++)
            edges.push_back(start + double(i) * step);
    }
    for (size_t i = 0; i + 1 < edges.size(); i++) h.bins.push_back({edges[i], edges[i + 1], 0});
    for (double v : values) {
        // Finds the first edge above v, so a value on an edge counts in the bin that starts there:
        // with edges 10, 20 and 30, a rate of 20 goes to the second bin. The clamp below catches a
        // value that rounding puts outside the edges.
        size_t i = size_t(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
        h.bins[std::clamp<size_t>(i, 1, h.bins.size()) - 1].count++;
    }
    return h;
}

std::vector<PhaseSegment> phaseSegments(const PhaseTimes& phases) {
    std::vector<PhaseSegment> out;
    int64_t at = 0;
    auto add = [&](const char* name, const std::optional<int64_t>& end) {
        // A missing end leaves at where it was, so the next phase covers the gap: lookup at 5 and
        // first byte at 40, with no connect or TLS, make "wait" run from 5 to 40. An end before at
        // is dropped, so segments never overlap.
        if (!end || *end < at) return;
        if (*end > at) out.push_back({name, at, *end});
        at = *end;
    };
    add("queue", phases.queue);
    add("lookup", phases.lookup);
    add("connect", phases.connect);
    add("TLS", phases.tls);
    add("wait", phases.ttfb);
    // Without a first byte there was no body, so the time up to the total is named "failed".
    add(phases.ttfb ? "body" : "failed", phases.total);
    return out;
}

std::string noAggregateReason(const RunReport& run) {
    if (run.transfers.empty()) return "No transfers in this run.";
    bool anyError = false;
    for (const auto& t : run.transfers) {
        // A finished transfer counts even when its body was empty.
        if (t.bytes > 0 || t.status == Status::Done) return "";
        anyError |= t.status == Status::Error;
    }
    return anyError ? "Every transfer failed before its body: there is nothing to add up."
                    : "No transfer received any of its body.";
}

std::string noStepChartReason(const RunReport& run) {
    if (run.transfers.empty()) return "No transfers in this run.";
    bool longDone = false, anyDone = false;
    for (const auto& t : run.transfers) {
        if (!t.progress.empty()) return "";
        anyDone |= t.status == Status::Done;
        // Progress lines come a whole second apart, so only a finished transfer of at least 1 s
        // makes their absence worth explaining.
        longDone |= t.status == Status::Done && t.seconds && *t.seconds >= 1;
    }
    if (!anyDone) return "No transfer finished, and none lasted a second: no progress to draw.";
    if (longDone && !run.exactBytes)
        return "No progress lines: the run was -quiet, so only each transfer's average is known. "
               "Run dlrate with -events FILE for exact figures.";
    return "Every transfer took under a second: there were no progress lines to draw.";
}

std::string noHistogramReason(const RunReport& run) {
    if (run.transfers.empty()) return "No transfers in this run.";
    for (const auto& t : run.transfers)
        if (t.status == Status::Done && rateMbps(t)) return "";
    return "No transfer finished with a known rate.";
}

std::string noWaterfallReason(const RunReport& run) {
    if (run.transfers.empty()) return "No transfers in this run.";
    // Asked before the loop, so that a run without phases gets advice on how to record them.
    if (!run.hasPhases)
        return "The phases of each transfer (lookup, connect, TLS, first byte) are known only "
               "from an events file: run dlrate with -events FILE.";
    for (const auto& t : run.transfers)
        if (t.phases.total) return "";
    return "No transfer reported its phases.";
}

} // namespace dlrate::report
