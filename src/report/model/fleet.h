#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/figures/run_figures.h"
#include "report/figures/summary.h"
#include "report/model/run_report.h"

namespace dlrate::report {

// Runs of the same URLs from several hosts, read as one measurement taken from several places.
// Hosts are aligned by their wall clocks, so figures across hosts are as good as the hosts'
// clock synchronisation.

// The body bytes `t` received within `window`: no bytes before its head, the exact figures of
// each progress event and of its end at their wall-clock times, and a steady rate between them.
double bytesWithin(const TransferReport& t, const WallWindow& window);

struct HostFigures {
    std::string host; // the run event's host; unique within the fleet
    const RunReport* run = nullptr;
    RunSummary summary;
    std::optional<WallWindow> window; // RunReport::wallWindow
    double overlapBytes = 0;          // whole body bytes within the fleet's overlap

    std::optional<uint64_t> rateBps() const; // summary bytes over the window
    std::optional<uint64_t> overlapRateBps(const std::optional<WallWindow>& overlap) const;
};

// One URL's transfers, one per host (null where that host did not fetch it). A URL a run fetched
// more than once has a row per occurrence.
struct UrlRow {
    std::string url;
    size_t occurrence = 1;
    std::vector<const TransferReport*> byHost;
};

struct Fleet {
    std::vector<HostFigures> hosts; // in the order of the runs
    size_t transfers = 0, ok = 0, failed = 0, unfinished = 0;
    double bytes = 0;
    // From the earliest host's window start to the latest end: the common clock's origin and
    // reach; nothing when no host has a window.
    std::optional<WallWindow> whole;
    // The time every host was measuring: from the latest window start to the earliest window
    // end; nothing when some pair of hosts did not overlap at all (or one has no window).
    std::optional<WallWindow> overlap;
    double overlapBytes = 0;  // every host's bytes within the overlap
    std::vector<UrlRow> urls; // in the order each URL first appears

    // Every host together, over the overlap only: the rate the fleet drew at once.
    std::optional<uint64_t> overlapRateBps() const;
};

// Each host's throughput on the fleet's common wall clock, in equal bins from the earliest host's
// start: the rate one host drew, bin by bin, next to the others'.
struct HostBins : TimeGrid {
    // `span`: seconds from the earliest start to the latest end.
    std::vector<std::vector<double>> bytes;           // per host, per bin
    std::optional<std::pair<double, double>> overlap; // seconds since the earliest start

    double mbps(size_t host, size_t bin) const { return TimeGrid::mbps(bytes[host][bin], bin); }
    // Whether the chart draws host `host`'s bin `bin`: a whole one always, the last one cut short
    // when it fits under the scale of the busiest whole bin of any host (TimeGrid).
    bool drawn(size_t host, size_t bin) const;
    // The highest rate drawn, which the chart's scale takes in; 0 without one.
    double topMbps() const;
};
HostBins hostThroughput(const Fleet& fleet, size_t maxBins = 120);

// The runs (events files, one per host) merged. A run without a host name is named by its file;
// a host name that several runs share gets each one's file name after it, without folder and
// ".events": "probe-1 (root@10.0.0.2)"; the path as given when that was seen too (files of one
// name in two folders): "probe-1 (b/x.events)", and a number after that (the same file given
// twice): "probe-1 (b/x.events #2)".
Fleet mergeRuns(const std::vector<RunReport>& runs);

} // namespace dlrate::report
