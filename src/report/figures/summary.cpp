/*
 * Reduces a run's transfers to one RunSummary. A single pass counts the statuses and gathers each
 * figure a transfer has into its own list; spreadOf then sorts each list and picks its percentiles
 * by nearest rank. Bytes, span and aggregate rate come from RunReport itself.
 */
#include "report/figures/summary.h"

#include <algorithm>

namespace dlrate::report {

template <typename T> std::optional<Spread<T>> spreadOf(std::vector<T> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // Needs the sorted order made above. Of 4 values, p50 is rank (200 + 99) / 100 = 2, while p90
    // and p99 both come to rank 4, the maximum.
    return Spread<T>{values.front(),          nearestRank(values, 50), nearestRank(values, 90),
                     nearestRank(values, 99), values.back(),           values.size()};
}

// The template's body is in this file alone, so a spread of another type needs its own line here
// to link.
template std::optional<Spread<uint64_t>> spreadOf(std::vector<uint64_t>);
template std::optional<Spread<int64_t>> spreadOf(std::vector<int64_t>);

RunSummary summarise(const RunReport& run) {
    RunSummary s;
    std::vector<uint64_t> rates;
    std::vector<int64_t> ttfb, connect, tls;
    for (const auto& t : run.transfers) {
        s.transfers++;
        switch (t.status) {
        case TransferReport::Status::Done: s.ok++; break;
        case TransferReport::Status::Error:
        // Interrupted transfers count as failed; checkFailure relies on this when it subtracts
        // them.
        case TransferReport::Status::Interrupted: s.failed++; break;
        case TransferReport::Status::Unfinished: s.unfinished++; break;
        }
        // A missing figure is skipped, not taken as 0, so a spread's count can be below
        // s.transfers.
        if (t.rateBps) rates.push_back(*t.rateBps);
        if (t.phases.ttfb) ttfb.push_back(*t.phases.ttfb);
        if (auto d = t.phases.connectDuration()) connect.push_back(*d);
        if (auto d = t.phases.tlsDuration()) tls.push_back(*d);
    }
    s.bytes = run.totalBytes();
    s.spanSeconds = run.spanSeconds();
    s.aggregateMbps = run.aggregateMbps();
    s.rateBps = spreadOf(std::move(rates));
    s.ttfbNs = spreadOf(std::move(ttfb));
    s.connectNs = spreadOf(std::move(connect));
    s.tlsNs = spreadOf(std::move(tls));
    return s;
}

std::string doneText(size_t ok, size_t transfers) {
    return std::to_string(ok) + "/" + std::to_string(transfers) + " done";
}

} // namespace dlrate::report
