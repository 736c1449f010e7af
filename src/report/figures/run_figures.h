#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/model/run_report.h"

namespace dlrate::report {

// The figures the page draws, worked out from the model alone (no markup here).

// A transfer's average rate in Mbit/s: the end event's exact rate, else the final line's.
std::optional<double> rateMbps(const TransferReport& t);

// Whether the run fetched small objects: every finished transfer's body took under a second
// (and there is one). Their average rates tell latency more than bandwidth: what makes one slow
// is its time.
bool smallObjects(const RunReport& run);

// A transfer's whole time in seconds: from its start to its end where the run has its phases,
// else the final line's time.
std::optional<double> totalSeconds(const TransferReport& t);

// Failed and unfinished transfers first (by index), then the finished ones by rate ascending
// (an unknown rate, from a zero time, counts as the fastest), or for small objects by total time
// descending (an unknown time last); ties by index.
std::vector<const TransferReport*> slowestFirst(const RunReport& run);

// The transfers a table of at most `rows` lists, in slowestFirst's order: failed and unfinished
// ones first, but at most half the rows while finished ones are left, so that the slowest
// finished transfers are always seen too.
std::vector<const TransferReport*> tableTransfers(const RunReport& run, size_t rows);

// A transfer's body as points in time: its head (0 bytes), each progress line, and its end when
// it has one. A progress line is written by the first write after its whole second: when the
// last one already holds what the whole transfer read, it was written at the end, and it stands
// there rather than at its whole second (else the stretch to the end shows no bytes at all).
// `rounded`: progress bytes were read back from the 3-significant-digit notation, so "holds what
// the whole transfer read" allows their rounding (half a unit of the third digit, at most 0.5%).
std::vector<BodyPoint> bodyPoints(const TransferReport& t, bool rounded);

// A transfer's peak in Mbit/s, the one every output (table, JSON, CSV, page) shows: the fastest
// stretch of a second or more between consecutive bodyPoints. Progress lines come a whole second
// apart, so those are the stretches from the head to the first line and between lines, and to
// the end when the last line was written there (it holds every byte) or the body went on for a
// second after it. The end's stretch of under a second is left out: its bytes over so short a
// time would make a peak of the last write alone. Nothing for a transfer without progress.
std::optional<double> peakMbps(const TransferReport& t, bool rounded);

// Equal bins of time from 0, the last cut short where `span` ends.
//
// That last bin's rate is its bytes over its own, shorter time: true to the points, but the
// points place bytes in time only so well (a progress line stands at its whole second though the
// write that printed it came later; a capture's figures are rounded), and over a sliver of a bin
// that error is the whole figure: 50 kB put in the run's last millisecond read as 400 Mbit/s.
// The busiest interval is therefore a whole bin, of the width the page states, and so is what
// sets a chart's scale. The last bin is drawn at its own width and rate when it is half a bin or
// more, or fits under that scale (shownBeside); a sliver above it is left out, which the page
// says: a bar cut off at the top would show a figure it did not have, and one that set the scale
// would press every other to the floor.
struct TimeGrid {
    double width = 1; // seconds per bin
    double span = 0;  // seconds from the origin to the last byte

    double from(size_t bin) const { return double(bin) * width; }
    // The bin's own length: `width`, less for a last bin cut short by `span` (and `width` for a
    // bin past `span`, which holds nothing).
    double seconds(size_t bin) const;
    bool cutShort(size_t bin) const { return seconds(bin) < width; }
    // Bytes over the bin's own length.
    double mbps(double bytes, size_t bin) const { return bytes / seconds(bin) / 1e6 * 8; }
    // Of `count` bins with rates `rate(bin)`: the busiest whole bin, or the busiest of all when
    // none is whole; nothing without a bin.
    template <typename Rate> std::optional<size_t> busiest(size_t count, Rate rate) const {
        std::optional<size_t> best;
        bool anyWhole = false;
        for (size_t i = 0; i < count; i++) anyWhole |= !cutShort(i);
        for (size_t i = 0; i < count; i++)
            if ((!anyWhole || !cutShort(i)) && std::isfinite(rate(i)) &&
                (!best || rate(i) > rate(*best)))
                best = i;
        return best;
    }
};

// The run's throughput, every transfer summed, in equal bins of time. With an events file the
// transfers sit on the run's wall clock (each from its head); from standard output every
// transfer is taken to start at 0. Bytes between two points are spread evenly over the interval.
struct TimeBins : TimeGrid {
    std::vector<double> bytes; // per bin
    bool wallClock = false;    // aligned by the events' wall clock

    double mbps(size_t i) const { return TimeGrid::mbps(bytes[i], i); }
    // The busiest whole bin: the page's busiest interval.
    std::optional<size_t> busiest() const {
        return TimeGrid::busiest(bytes.size(), [this](size_t i) { return mbps(i); });
    }
    // Whether the chart draws bin `i`: a whole one always, the last one cut short when it fits
    // under the busiest's scale.
    bool drawn(size_t i) const;
    // The highest rate drawn, which the chart's scale takes in; 0 without one.
    double topMbps() const;
};

// Whether a rate over `seconds`, less than a chart's whole `unit` (a last bin cut short; a
// transfer's last stretch, under a second), is drawn, and taken into the scale, beside whole ones
// that reach `wholeTop`. From half a unit up it is: bytes counted a little late there at most
// double what they would make of a whole unit. A sliver below that is drawn only when it fits
// under the scale the whole ones set (their 5% of headroom, rounded up to 1, 2 or 5 times a
// power of ten).
bool shownBeside(double rate, double seconds, double unit, double wholeTop);
TimeBins aggregateThroughput(const RunReport& run, size_t maxBins = 120);

// A width of 1, 2 or 5 times a power of ten so that `span` takes at most `maxBins` of them.
double binWidth(double span, size_t maxBins);

// A histogram of rates: linear bins of a nice width, or, when the rates spread over more than a
// factor of 20, bins with edges at 1, 2 and 5 times powers of ten (a log scale).
struct Histogram {
    struct Bin {
        double from, to; // from <= rate < to
        size_t count;
    };
    std::vector<Bin> bins;
    bool logarithmic = false;
};
Histogram rateHistogram(const std::vector<double>& mbps);

// The phases of one transfer as consecutive segments, in ns since its start.
struct PhaseSegment {
    const char* name; // "queue", "lookup", "connect", "TLS", "wait", "body"
    int64_t from, to;
};
// "wait" runs from the request's send (TLS, else connect, else lookup...) to the first byte;
// "body" from the first byte to the end. Missing phases are left out.
std::vector<PhaseSegment> phaseSegments(const PhaseTimes& phases);

// Why a part of the page has nothing to draw, or empty when it has.
std::string noAggregateReason(const RunReport& run);
std::string noStepChartReason(const RunReport& run);
std::string noHistogramReason(const RunReport& run);
std::string noWaterfallReason(const RunReport& run);

} // namespace dlrate::report
