#include "report/model/fleet.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "report/figures/run_figures.h"

namespace dlrate::report {
namespace {

// Bits per second, rounded, for `bytes` over `seconds`; nothing without time or beyond 64 bits.
std::optional<uint64_t> bitsPerSecond(double bytes, double seconds) {
    if (!(seconds > 0) || !(bytes >= 0)) return std::nullopt;
    double bps = std::round(bytes * 8 / seconds);
    if (!(bps < 18446744073709551616.0)) return std::nullopt;
    return static_cast<uint64_t>(bps);
}

// The body as (wall clock, bytes read by then) in time order: the head, each progress event, the
// end. A point out of order (a crafted file) is dropped rather than bent back in time.
std::vector<std::pair<int64_t, double>> wallPoints(const TransferReport& t) {
    std::vector<std::pair<int64_t, double>> points;
    if (!t.headWallNs) return points;
    points.emplace_back(*t.headWallNs, 0);
    auto add = [&](int64_t at, double bytes) {
        if (at < points.back().first) return;
        points.emplace_back(at, std::max(bytes, points.back().second));
    };
    for (const auto& [at, bytes] : t.wallProgress) add(at, bytes);
    if (t.endWallNs) add(*t.endWallNs, t.bytes);
    return points;
}

// The bytes read by `at` on a body's points.
double bytesBy(const std::vector<std::pair<int64_t, double>>& points, int64_t at) {
    if (points.empty() || at <= points.front().first) return 0;
    auto after = std::upper_bound(points.begin(), points.end(), at,
                                  [](int64_t v, const auto& p) { return v < p.first; });
    if (after == points.end()) return points.back().second;
    const auto& [t0, b0] = *std::prev(after);
    const auto& [t1, b1] = *after;
    return b0 + (b1 - b0) * (WallWindow{t0, at}.seconds() / WallWindow{t0, t1}.seconds());
}

// The file's own name without its folder and ".events": the fleet recipe names each host's file
// by its ssh destination, a Slurm array by job and task.
std::string fileLabel(const std::string& path) {
    std::string label = path.substr(path.find_last_of('/') + 1);
    if (label.size() > 7 && label.ends_with(".events")) label.resize(label.size() - 7);
    return label;
}

// Unique within the fleet: the CSV's columns and the tables' rows are told apart by it alone.
// A host name that several runs share (probes cloned from one image, two tasks on one node)
// names none of them alone: each gets its file's label after it, so that no run passes for the
// host and the others for copies.
std::string hostName(const RunReport& run, const std::vector<RunReport>& runs,
                     const std::vector<HostFigures>& named) {
    auto seen = [&](const std::string& name) {
        return std::any_of(named.begin(), named.end(),
                           [&](const HostFigures& h) { return h.host == name; });
    };
    auto nameOf = [](const RunReport& r) { return r.host.empty() ? r.name : r.host; };
    std::string host = nameOf(run);
    size_t sharing = std::count_if(runs.begin(), runs.end(),
                                   [&](const RunReport& r) { return nameOf(r) == host; });
    if (sharing == 1 && !seen(host)) return host;
    if (run.host.empty()) { // named by its file already: the same file given again
        std::string name = host;
        for (size_t n = 2; seen(name); n++) name = host + " #" + std::to_string(n);
        return name;
    }
    if (std::string label = host + " (" + fileLabel(run.name) + ")"; !seen(label)) return label;
    // Files of one name in two folders, or one file given twice.
    std::string name = host + " (" + run.name + ")";
    for (size_t n = 2; seen(name); n++)
        name = host + " (" + run.name + " #" + std::to_string(n) + ")";
    return name;
}
} // namespace

double bytesWithin(const TransferReport& t, const WallWindow& window) {
    auto points = wallPoints(t);
    return bytesBy(points, window.to) - bytesBy(points, window.from);
}

std::optional<uint64_t> HostFigures::rateBps() const {
    return window ? bitsPerSecond(summary.bytes, window->seconds()) : std::nullopt;
}

std::optional<uint64_t> HostFigures::overlapRateBps(const std::optional<WallWindow>& o) const {
    return o ? bitsPerSecond(overlapBytes, o->seconds()) : std::nullopt;
}

std::optional<uint64_t> Fleet::overlapRateBps() const {
    return overlap ? bitsPerSecond(overlapBytes, overlap->seconds()) : std::nullopt;
}

bool HostBins::drawn(size_t host, size_t bin) const {
    if (!cutShort(bin)) return true;
    double wholeTop = 0;
    for (size_t h = 0; h < bytes.size(); h++) {
        auto rate = [&](size_t i) { return mbps(h, i); };
        if (auto i = busiest(bytes[h].size(), rate)) wholeTop = std::max(wholeTop, rate(*i));
    }
    return shownBeside(mbps(host, bin), seconds(bin), width, wholeTop);
}

double HostBins::topMbps() const {
    double top = 0;
    for (size_t h = 0; h < bytes.size(); h++)
        for (size_t i = 0; i < bytes[h].size(); i++)
            if (std::isfinite(mbps(h, i)) && drawn(h, i)) top = std::max(top, mbps(h, i));
    return top;
}

HostBins hostThroughput(const Fleet& fleet, size_t maxBins) {
    HostBins bins;
    const std::optional<WallWindow>& all = fleet.whole;
    bins.bytes.resize(fleet.hosts.size());
    if (!all) return bins;
    bins.span = all->seconds();
    bins.width = binWidth(bins.span, maxBins);
    auto count = size_t(std::ceil(bins.span / bins.width));
    if (fleet.overlap)
        bins.overlap = {WallWindow{all->from, fleet.overlap->from}.seconds(),
                        WallWindow{all->from, fleet.overlap->to}.seconds()};
    // A bin edge on the wall clock, held within int64: a crafted file may span more than int64 ns.
    auto edge = [&](size_t bin) {
        double second = std::min(bins.span, double(bin) * bins.width);
        long double ns = (long double)all->from + (long double)second * 1e9L;
        return int64_t(std::clamp<long double>(ns, INT64_MIN, INT64_MAX));
    };
    for (size_t host = 0; host < fleet.hosts.size(); host++) {
        bins.bytes[host].assign(count, 0);
        for (const auto& t : fleet.hosts[host].run->transfers) {
            auto points = wallPoints(t);
            if (points.size() < 2) continue;
            double before = bytesBy(points, edge(0)); // the transfer's bytes by the bin's start
            for (size_t bin = 0; bin < count; bin++) {
                double by = bytesBy(points, edge(bin + 1));
                bins.bytes[host][bin] += by - before;
                before = by;
            }
        }
    }
    return bins;
}

Fleet mergeRuns(const std::vector<RunReport>& runs) {
    Fleet fleet;
    bool everyWindow = !runs.empty();
    WallWindow common{INT64_MIN, INT64_MAX};
    for (const RunReport& run : runs) {
        HostFigures h;
        h.host = hostName(run, runs, fleet.hosts);
        h.run = &run;
        h.summary = summarise(run);
        h.window = run.wallWindow();
        fleet.transfers += h.summary.transfers;
        fleet.ok += h.summary.ok;
        fleet.failed += h.summary.failed;
        fleet.unfinished += h.summary.unfinished;
        fleet.bytes += h.summary.bytes;
        everyWindow = everyWindow && h.window;
        if (h.window) {
            common.from = std::max(common.from, h.window->from);
            common.to = std::min(common.to, h.window->to);
            if (!fleet.whole) fleet.whole = h.window;
            fleet.whole->from = std::min(fleet.whole->from, h.window->from);
            fleet.whole->to = std::max(fleet.whole->to, h.window->to);
        }
        fleet.hosts.push_back(std::move(h));
    }
    if (everyWindow && common.from < common.to) fleet.overlap = common;

    for (auto& h : fleet.hosts) {
        if (!fleet.overlap) break;
        double within = 0;
        for (const auto& t : h.run->transfers) within += bytesWithin(t, *fleet.overlap);
        // Whole bytes per host, so that the fleet's figure is the sum of the hosts' as shown.
        h.overlapBytes = std::round(within);
        fleet.overlapBytes += h.overlapBytes;
    }

    // Rows keyed by URL and occurrence, in the order they first appear host by host.
    std::map<std::pair<std::string, size_t>, size_t> rowOf;
    for (size_t host = 0; host < fleet.hosts.size(); host++) {
        std::map<std::string, size_t> seen;
        for (const auto& t : fleet.hosts[host].run->transfers) {
            std::pair<std::string, size_t> key{t.url, ++seen[t.url]};
            auto [at, added] = rowOf.try_emplace(key, fleet.urls.size());
            if (added)
                fleet.urls.push_back(
                    {t.url, key.second,
                     std::vector<const TransferReport*>(fleet.hosts.size(), nullptr)});
            fleet.urls[at->second].byHost[host] = &t;
        }
    }
    return fleet;
}

} // namespace dlrate::report
