#include "report/writers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "report/aligned_table.h"
#include "report/numbers.h"
#include "report/run_figures.h"
#include "report/summary.h"

namespace dlrate::report {
namespace {

std::string bytesText(double bytes) { return fixedText(bytes, 0); }

std::vector<std::string> transferRow(const RunReport& run, const TransferReport& t) {
    return {std::to_string(t.index),
            statusName(t.status),
            bytesText(t.bytes),
            optionalFixed(t.seconds, 3),
            optionalFixed(t.averageMbps, 2),
            optionalFixed(peakMbps(t, !run.fromEvents), 2),
            escapedText(t.url)};
}

std::vector<std::string> totalRow(const RunReport& run, const RunSummary& s) {
    return {"total",
            doneText(s.ok, s.transfers),
            bytesText(s.bytes),
            fixedText(s.spanSeconds, 3),
            optionalFixed(s.aggregateMbps, 2),
            "",
            run.finished                    ? ""
            : run.finishStatus == "stopped" ? "(run stopped)"
                                            : "(run did not finish)"};
}

std::string msText(const std::optional<int64_t>& ns) { return optionalFixed(milliseconds(ns), 3); }

// Whether `a` goes before `b` by a figure both may lack: those that have it first, the one
// `first` picks between two that have it; nothing when that leaves them equal.
template <typename T, typename First>
std::optional<bool> goesFirst(const std::optional<T>& a, const std::optional<T>& b, First first) {
    if (a.has_value() != b.has_value()) return a.has_value();
    if (!a || *a == *b) return std::nullopt;
    return first(*a, *b);
}

std::vector<const TransferReport*> sortedTransfers(const RunReport& run, SortOrder order) {
    std::vector<const TransferReport*> sorted;
    for (const auto& t : run.transfers) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(), [order](const auto* a, const auto* b) {
        std::optional<bool> first;
        if (order == SortOrder::Rate) first = goesFirst(a->rateBps, b->rateBps, std::less<>());
        if (order == SortOrder::Ttfb)
            first = goesFirst(a->phases.ttfb, b->phases.ttfb, std::greater<>());
        return first.value_or(a->index < b->index);
    });
    return sorted;
}

// The run's counts, then the spread of each figure some transfers have.
void writeSummary(std::ostream& out, const RunSummary& s) {
    out << "transfers " << s.transfers << ": ok " << s.ok << ", failed " << s.failed
        << ", unfinished " << s.unfinished << "\n";
    std::vector<std::vector<std::string>> rows = {{"", "n", "min", "p50", "p90", "p99", "max"}};
    auto add = [&](const char* name, const auto& spread, double divisor, int digits) {
        if (!spread) return;
        auto cell = [&](auto v) { return fixedText(double(v) / divisor, digits); };
        rows.push_back({name, std::to_string(spread->count), cell(spread->min), cell(spread->p50),
                        cell(spread->p90), cell(spread->p99), cell(spread->max)});
    };
    add("rate Mbit/s", s.rateBps, 1e6, 2);
    add("TTFB ms", s.ttfbNs, 1e6, 3);
    add("connect ms", s.connectNs, 1e6, 3);
    add("TLS ms", s.tlsNs, 1e6, 3);
    if (rows.size() > 1) writeAligned(out, rows, {0}, false);
}

} // namespace

void writeTable(std::ostream& out, const std::vector<RunReport>& runs, bool colour,
                SortOrder order) {
    for (size_t r = 0; r < runs.size(); r++) {
        const RunReport& run = runs[r];
        // The phase columns go before the URL, for runs that have them.
        std::vector<std::string> header = {"#",          "status",      "bytes", "time s",
                                           "avg Mbit/s", "peak Mbit/s", "url"};
        if (run.fromEvents)
            header.insert(header.end() - 1, {"lookup ms", "connect ms", "TLS ms", "TTFB ms"});
        std::vector<std::vector<std::string>> rows = {header};
        for (const TransferReport* t : sortedTransfers(run, order)) {
            rows.push_back(transferRow(run, *t));
            if (run.fromEvents)
                rows.back().insert(rows.back().end() - 1,
                                   {msText(t->phases.lookupDuration()),
                                    msText(t->phases.connectDuration()),
                                    msText(t->phases.tlsDuration()), msText(t->phases.ttfb)});
        }
        RunSummary summary = summarise(run);
        rows.push_back(totalRow(run, summary));
        rows.back().insert(rows.back().end() - 1, header.size() - rows.back().size(), "");
        if (runs.size() > 1) out << (r ? "\n" : "") << "run " << escapedText(run.name) << "\n";
        writeAligned(out, rows, {1, header.size() - 1}, colour);
        writeSummary(out, summary);
    }
}

} // namespace dlrate::report
