#include "report/writers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "report/aligned_table.h"
#include "report/figure_table.h"
#include "report/numbers.h"
#include "report/run_figures.h"
#include "report/summary.h"

namespace dlrate::report {
namespace {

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
    std::vector<std::vector<std::string>> rows = {{""}};
    rows[0].emplace_back("n");
    for (auto point : spreadPoints) rows[0].emplace_back(point);
    for (const SpreadFigure& f : spreadFigures()) {
        auto spread = f.get(s);
        if (!spread) continue;
        rows.push_back({std::string(f.tableLabel), std::to_string(spread->second)});
        for (const Json& v : spread->first)
            rows.back().push_back(cellText(v, f.divisor, f.tableDigits));
    }
    if (rows.size() > 1) writeAligned(out, rows, {0}, false);
}

} // namespace

void writeTable(std::ostream& out, const std::vector<RunReport>& runs, bool colour,
                SortOrder order) {
    for (size_t r = 0; r < runs.size(); r++) {
        const RunReport& run = runs[r];
        // The columns the run has figures for: the phases of an events file, the reasons of
        // failures, the wire rate beside the decoded one.
        auto columns = columnsOf(run, InTable);
        std::vector<std::vector<std::string>> rows(1);
        std::vector<size_t> text;
        for (const TransferFigure* f : columns) rows[0].emplace_back(f->label);
        for (const TransferReport* t : sortedTransfers(run, order)) {
            rows.emplace_back();
            for (const TransferFigure* f : columns)
                rows.back().push_back(cellText(f->get(run, *t), f->divisor, f->tableDigits));
        }
        RunSummary summary = summarise(run);
        rows.emplace_back();
        for (size_t c = 0; c < columns.size(); c++) {
            rows.back().push_back(columns[c]->total(run, summary));
            if (columns[c]->shown & TextColumn) text.push_back(c);
        }
        if (runs.size() > 1) out << (r ? "\n" : "") << "run " << escapedText(run.name) << "\n";
        writeAligned(out, rows, text, colour);
        writeSummary(out, summary);
    }
}

} // namespace dlrate::report
