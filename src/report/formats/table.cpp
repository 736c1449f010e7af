/*
 * Lays out runs and merged hosts as text tables. Cells are collected as strings, header row first,
 * and the finished grid goes to writeAligned with the indexes of its text columns. A run's columns
 * come from the figure table, and its header, transfer rows and total row walk the same list,
 * which keeps them aligned. A fleet's columns are fixed in the code, so a change to them touches
 * the header, the host rows and the total together.
 */
#include "report/formats/table.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "report/figures/figure_table.h"
#include "report/figures/run_figures.h"
#include "report/figures/summary.h"
#include "report/formats/aligned_table.h"
#include "report/formats/numbers.h"
#include "report/formats/records.h"

namespace dlrate::report {
namespace {

// Whether `a` goes before `b` by a figure both may lack: those that have it first, the one
// `first` picks between two that have it; nothing when that leaves them equal.
template <typename T, typename First>
std::optional<bool> goesFirst(const std::optional<T>& a, const std::optional<T>& b, First first) {
    // When one side lacks the figure, the answer is whether `a` is the one that has it, whichever
    // way `first` sorts.
    if (a.has_value() != b.has_value()) return a.has_value();
    // Also covers both lacking it; the caller then needs a tie-break of its own.
    if (!a || *a == *b) return std::nullopt;
    return first(*a, *b);
}

std::vector<const TransferReport*> sortedTransfers(const RunReport& run, SortOrder order) {
    // Pointers into `run.transfers`, valid while the run lives and its vector is not changed.
    std::vector<const TransferReport*> sorted;
    for (const auto& t : run.transfers) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(), [order](const auto* a, const auto* b) {
        std::optional<bool> first;
        if (order == SortOrder::Rate) first = goesFirst(a->rateBps, b->rateBps, std::less<>());
        if (order == SortOrder::Ttfb)
            first = goesFirst(a->phases.ttfb, b->phases.ttfb, std::greater<>());
        // std::sort does not keep equal elements in order, so the index settles ties.
        // SortOrder::Index leaves `first` empty and comes straight here. By rate, 20, none and 10
        // are put as 10, 20, none.
        return first.value_or(a->index < b->index);
    });
    return sorted;
}

// The run's counts, then the spread of each figure some transfers have.
void writeSummary(std::ostream& out, const RunSummary& s) {
    out << "transfers " << s.transfers << ": ok " << s.ok << ", failed " << s.failed
        << ", unfinished " << s.unfinished << "\n";
    // The header opens with an empty cell, which stands above the figures' names.
    std::vector<std::vector<std::string>> rows = {{""}};
    rows[0].emplace_back("n");
    for (auto point : spreadPoints) rows[0].emplace_back(point);
    for (const SpreadFigure& f : spreadFigures()) {
        auto spread = f.get(s);
        // A figure without a spread is left out here, while runFields writes it as nulls.
        if (!spread) continue;
        // The second part of the spread is the count shown under "n".
        rows.push_back({std::string(f.tableLabel), std::to_string(spread->second)});
        for (const Json& v : spread->first)
            rows.back().push_back(cellText(v, f.divisor, f.tableDigits));
    }
    // With the header alone there is nothing to show, so no table is written.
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
        // The total row comes from the summary and not from the rows above, so the sort order has
        // no effect on it.
        rows.emplace_back();
        for (size_t c = 0; c < columns.size(); c++) {
            rows.back().push_back(columns[c]->total(run, summary));
            // Indexes count the columns chosen for this run, not the rows of the figure table.
            if (columns[c]->shown & TextColumn) text.push_back(c);
        }
        // A single run gets no heading; with several, a blank line goes before each one but the
        // first.
        if (runs.size() > 1) out << (r ? "\n" : "") << "run " << escapedText(run.name) << "\n";
        writeAligned(out, rows, text, colour);
        writeSummary(out, summary);
    }
}

std::string urlShown(const UrlRow& row) {
    std::string url = escapedText(row.url);
    return row.occurrence > 1 ? url + " (#" + std::to_string(row.occurrence) + ")" : url;
}

std::string urlCellText(const TransferReport* t) {
    if (t == nullptr) return "-";
    // The status is tested before the rate, so a transfer that did not end ok shows its status
    // even if it has a rate.
    if (t->status != TransferReport::Status::Done) return statusName(t->status);
    auto rate = rateMbps(*t);
    return rate ? fixedText(*rate, 2) : "-";
}

void writeTable(std::ostream& out, const Fleet& fleet) {
    std::vector<std::vector<std::string>> rows = {{"host", "transfers", "start s", "span s",
                                                   "bytes", "Mbit/s", "overlap bytes",
                                                   "overlap Mbit/s", "run"}};
    for (const auto& h : fleet.hosts) {
        // Measures from the earliest start in the fleet by taking the length of a window that ends
        // at `at`: 2.5 s later gives "2.500". It dereferences `fleet.whole`, which must therefore
        // be set whenever a host has a window.
        auto offset = [&](int64_t at) {
            return fixedText(WallWindow{fleet.whole->from, at}.seconds(), 3);
        };
        rows.push_back({escapedText(h.host), doneText(h.summary.ok, h.summary.transfers),
                        h.window ? offset(h.window->from) : "-",
                        h.window ? fixedText(h.window->seconds(), 3) : "-",
                        fixedText(h.summary.bytes, 0), mbpsText(h.rateBps()),
                        fleet.overlap ? fixedText(h.overlapBytes, 0) : "-",
                        mbpsText(h.overlapRateBps(fleet.overlap)), escapedText(h.run->name)});
    }
    // Start, span, plain rate and run have no total and stay blank, but their cells are needed to
    // keep the later ones under their headers.
    rows.push_back({"together", doneText(fleet.ok, fleet.transfers), "", "",
                    fixedText(fleet.bytes, 0), "",
                    fleet.overlap ? fixedText(fleet.overlapBytes, 0) : "-",
                    mbpsText(fleet.overlapRateBps()), ""});
    // Host, transfers and run are the text columns; the last index is taken from the header's
    // size.
    writeAligned(out, rows, {0, 1, rows[0].size() - 1}, false);
    if (fleet.overlap)
        out << "overlap: " << fixedText(fleet.overlap->seconds(), 3)
            << " s in which every host was measuring, from "
            << fixedText(WallWindow{fleet.whole->from, fleet.overlap->from}.seconds(), 3)
            << " s (unix time " << secondsText(fleet.overlap->from) << ")\n";
    else
        out << "overlap: none (the hosts were not all measuring at one time)\n";

    out << "\nMbit/s per URL and host\n";
    std::vector<std::vector<std::string>> urlRows(1);
    // Host columns follow the order of `fleet.hosts`, which is also that of `byHost`, so the cells
    // below fall under the right host.
    for (const auto& h : fleet.hosts) urlRows[0].push_back(escapedText(h.host));
    urlRows[0].emplace_back("url");
    for (const auto& row : fleet.urls) {
        urlRows.emplace_back();
        for (const TransferReport* t : row.byHost) urlRows.back().push_back(urlCellText(t));
        urlRows.back().push_back(urlShown(row));
    }
    // The URL comes after the hosts, so its index equals their number: with three hosts, columns 0
    // to 2 are rates and 3 is the URL.
    writeAligned(out, urlRows, {fleet.hosts.size()}, false);
}

} // namespace dlrate::report
