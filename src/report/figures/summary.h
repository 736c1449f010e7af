#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/model/run_report.h"

namespace dlrate::report {

// The spread of one figure over the transfers that have it, each a value one of them has: the
// p-th percentile of n sorted values is the one at rank ceil(p * n / 100), rank 1 for p = 0.
template <typename T> struct Spread {
    T min, p50, p90, p99, max;
    size_t count; // how many transfers have the figure
};

// The nearest-rank percentile `p` (0 to 100) of `sorted`, which is not empty.
template <typename T> T nearestRank(const std::vector<T>& sorted, unsigned p) {
    size_t rank = (size_t(p) * sorted.size() + 99) / 100;
    return sorted[rank == 0 ? 0 : rank - 1];
}

// Nothing for no values.
template <typename T> std::optional<Spread<T>> spreadOf(std::vector<T> values);

// What a run comes to, from the transfers as read.
struct RunSummary {
    size_t transfers = 0, ok = 0, failed = 0, unfinished = 0;
    double bytes = 0;       // RunReport::totalBytes
    double spanSeconds = 0; // RunReport::spanSeconds
    std::optional<double> aggregateMbps;
    std::optional<Spread<uint64_t>> rateBps;                 // the final lines' rates
    std::optional<Spread<int64_t>> ttfbNs, connectNs, tlsNs; // from phases_ns
};

RunSummary summarise(const RunReport& run);

// "3/4 done": the finished transfers of all, as the tables' total rows count them.
std::string doneText(size_t ok, size_t transfers);

} // namespace dlrate::report
