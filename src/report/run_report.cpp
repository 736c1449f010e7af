#include "report/run_report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "lines/line_forms.h"

namespace dlrate::report {

std::optional<int64_t> PhaseTimes::connectDuration() const {
    if (!connect) return std::nullopt;
    return *connect - lookup.value_or(queue.value_or(0));
}

std::optional<int64_t> PhaseTimes::tlsDuration() const {
    if (!tls || !connect) return std::nullopt;
    return *tls - *connect;
}

std::vector<TransferReport::Stretch> TransferReport::throughput() const {
    std::vector<Stretch> stretches;
    double lastSecond = 0, lastBytes = 0;
    auto add = [&](double second, double bytes) {
        if (second <= lastSecond) return;
        // Divided before the bits are counted: bytes near a double's top would overflow first.
        stretches.push_back({lastSecond, second,
                             std::max(0.0, bytes - lastBytes) / (second - lastSecond) / 1e6 * 8});
        lastSecond = second;
        lastBytes = bytes;
    };
    for (const auto& [second, bytes] : progress) add(double(second), bytes);
    if (status == Status::Done && seconds && !progress.empty()) add(*seconds, this->bytes);
    return stretches;
}

std::optional<double> TransferReport::peakMbps() const {
    std::optional<double> peak;
    auto stretches = throughput();
    for (size_t i = 0; i < progress.size() && i < stretches.size(); i++)
        if (!peak || stretches[i].mbps > *peak) peak = stretches[i].mbps;
    return peak;
}

const char* statusName(TransferReport::Status status) {
    switch (status) {
    case TransferReport::Status::Done: return "done";
    case TransferReport::Status::Error: return "error";
    case TransferReport::Status::Unfinished: return "unfinished";
    }
    return "?";
}

double RunReport::totalBytes() const {
    double total = 0;
    for (const auto& t : transfers)
        if (t.status == TransferReport::Status::Done) total += t.bytes;
    return total;
}

double RunReport::spanSeconds() const {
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

namespace {

// Each form's figures are finite numbers in dlrate's output; a figure too long for a double reads
// back as infinite, and such a line is not taken as dlrate's.
bool finite(double v) { return std::isfinite(v); }

// Takes in one line; false when its figures make no sense.
struct Visitor {
    using Status = TransferReport::Status;

    std::map<int64_t, TransferReport>& byIndex;
    RunReport& run;
    // The unfinished transfers of each URL, in index order: where an error line goes. Looking
    // through all transfers instead made a run of many failures take quadratic time.
    std::unordered_map<std::string, std::set<int64_t>> unfinished = {};
    int64_t lowestFree = 1; // no index below it is free; indices are only ever added

    TransferReport& transfer(int64_t index, const std::string& url) {
        auto [at, added] = byIndex.try_emplace(index);
        TransferReport& t = at->second;
        if (added) {
            t.index = index;
            unfinished[url].insert(index);
        }
        // A transfer first named without a URL takes the next one a line gives it.
        if (t.url.empty() && !url.empty()) {
            if (t.status == Status::Unfinished) {
                forget(t);
                unfinished[url].insert(index);
            }
            t.url = url;
        }
        return t;
    }
    void forget(const TransferReport& t) {
        auto urls = unfinished.find(t.url);
        if (urls == unfinished.end()) return;
        urls->second.erase(t.index);
        if (urls->second.empty()) unfinished.erase(urls);
    }
    void end(TransferReport& t, Status status) {
        if (t.status == Status::Unfinished) forget(t);
        t.status = status;
    }
    bool operator()(const Announcement& a) {
        transfer(a.index, a.url);
        return true;
    }
    bool operator()(const Progress& p) {
        if (!finite(p.bytesRead) || (p.total && !finite(*p.total))) return false;
        auto& t = transfer(p.index, p.url);
        t.progress.emplace_back(p.seconds, p.bytesRead);
        if (t.status == Status::Unfinished) t.bytes = p.bytesRead;
        return true;
    }
    bool operator()(const Final& f) {
        if (!finite(f.seconds)) return false;
        auto& t = transfer(f.index, f.url);
        end(t, Status::Done);
        t.bytes = double(f.bytes);
        t.seconds = f.seconds;
        if (f.bitsPerSecond) t.averageMbps = double(*f.bitsPerSecond) / 1e6;
        return true;
    }
    bool operator()(const ErrorFor& e) {
        // The line names no index: it belongs to the first unfinished transfer of that URL, or
        // else is a transfer of its own at the lowest index no line has named (the count of
        // transfers plus one may be taken, and one past the highest may not exist).
        auto urls = unfinished.find(e.url);
        if (urls != unfinished.end()) {
            end(byIndex.find(*urls->second.begin())->second, Status::Error);
            return true;
        }
        while (byIndex.count(lowestFree) != 0) lowestFree++;
        end(transfer(lowestFree, e.url), Status::Error);
        return true;
    }
    bool operator()(const Finished&) {
        run.finished = true;
        return true;
    }
};

} // namespace

RunReport readRun(const std::string& name, std::istream& in) {
    RunReport run;
    run.name = name;
    std::map<int64_t, TransferReport> byIndex;
    Visitor visit{byIndex, run};
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        auto parsed = parseRunLine(line);
        if (!parsed || !std::visit(visit, *parsed)) run.unrecognised.push_back(number);
    }
    for (auto& [index, t] : byIndex) run.transfers.push_back(std::move(t));
    return run;
}

} // namespace dlrate::report
