// The HTML page: per run a summary, the charts and the table, in one file that fetches nothing.
#include "report/formats/html.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "report/figures/figure_table.h"
#include "report/figures/run_figures.h"
#include "report/figures/summary.h"
#include "report/formats/html_charts.h"
#include "report/formats/numbers.h"
#include "report/formats/svg.h"
#include "report/formats/table.h"

namespace dlrate::report {
namespace {

// pageHead puts this into the page once, for all runs. The class names must match the markup
// written below and in the charts; ".error" and ".unfinished" also match the status names that
// table rows and cells take as their class.
const char style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:1200px}\n"
    "h2{border-bottom:2px solid #ccc;padding-bottom:.2em;margin-top:1.5em}\n"
    "h3{font-size:1em;margin:1.4em 0 .3em}\n"
    "p.note{font-size:13px;color:#555;margin:.2em 0}\n"
    "p.empty{font-size:14px;color:#a60;background:#fff8e8;padding:.5em .8em;margin:.3em 0}\n"
    ".chart{width:100%;height:auto;display:block}\n"
    ".chart text{font-size:11px;fill:#333}\n"
    ".chart .unit{font-size:12px}\n"
    ".chart rect.bin,.chart rect.rate-bin{fill:#4878a8}\n"
    ".chart rect{shape-rendering:crispEdges}\n"
    ".legend{list-style:none;padding:0;font-size:13px;margin:.3em 0}\n"
    ".legend.phases li{display:inline-block;margin-right:1.2em}\n"
    ".legend.lines{columns:2}\n"
    ".legend span{display:inline-block;width:1.5em;height:.7em;margin-right:.4em}\n"
    "dl.summary{display:grid;grid-template-columns:max-content auto;gap:.15em 1.2em;"
    "font-size:14px}\n"
    "dl.summary dt{color:#555}dl.summary dd{margin:0}\n"
    "table{border-collapse:collapse;font-size:12px;margin-bottom:1em;width:100%}\n"
    "td,th{border-bottom:1px solid #ddd;padding:.15em .4em;text-align:right;white-space:nowrap}\n"
    "th{white-space:normal;vertical-align:bottom}\n"
    "td.url,th.url{text-align:left;white-space:normal;word-break:break-all;min-width:12em}\n"
    ".error{color:#c00}.unfinished{color:#a60}\n";

// A byte count in the notation a reader takes in at a glance, exact in the title.
std::string bytesShown(double bytes) {
    return "<span title=\"" + fixedText(bytes, 0) + " bytes\">" + bytesInUnits(bytes) + "</span>";
}

// Takes plain text and escapes it here. It fills the place of a chart that has nothing to draw, so
// that the heading above it is not left bare.
void emptyState(std::ostream& out, const std::string& reason) {
    out << "<p class=\"empty\">" << htmlText(reason) << "</p>\n";
}

// "min 1.00, p50 2.00, p90 3.00, p99 4.00, max 5.00"
std::string spreadText(const std::array<Json, 5>& points, double divisor, int digits) {
    // The labels come from spreadPoints by index, so its order must be that of the points. The
    // divisor turns the stored unit into the one shown.
    std::string text;
    for (size_t i = 0; i < points.size(); i++)
        text += (i ? ", " : "") + std::string(spreadPoints[i]) + " " +
                cellText(points[i], divisor, digits);
    return text;
}

// `bins` are the ones the throughput chart is drawn from, so the busiest interval named here is
// one that can be found in that chart.
void writeSummary(std::ostream& out, const RunReport& run, const TimeBins& bins) {
    RunSummary summary = summarise(run);
    // Writes both parts as they are, because a value may hold markup, as the bytes row does; text
    // that comes from the run must be escaped before it gets here.
    auto row = [&](const std::string& term, const std::string& value) {
        out << "<dt>" << term << "</dt><dd>" << value << "</dd>\n";
    };
    out << "<dl class=\"summary\">\n";
    // exactBytes is what tells an events file from captured standard output here, and it picks the
    // wording of several rows below.
    if (run.exactBytes) {
        std::string from = htmlText(escapedText(run.tool));
        if (!run.host.empty()) from += " on " + htmlText(escapedText(run.host));
        row("measured by", from + " (events file: exact figures)");
    } else {
        row("read from", "standard output (byte counts of progress lines are rounded)");
    }
    // The failed count includes interrupted transfers, as summarise adds them up.
    std::string counts = counted(summary.transfers, "transfer") + ": " +
                         std::to_string(summary.ok) + " finished, " +
                         std::to_string(summary.failed) + " failed, " +
                         std::to_string(summary.unfinished) + " unfinished";
    // This note and the next exclude each other, as they need opposite values of exactBytes; the
    // note for a stopped run is tested on its own.
    if (!run.exactBytes && !run.finished) counts += " (the run did not finish)";
    if (run.exactBytes && run.finishStatus.empty()) counts += " (no finish event: cut short)";
    if (run.finishStatus == "stopped") counts += " (stopped at the first failure)";
    row("transfers", counts);
    row("bytes", bytesShown(summary.bytes) +
                     (run.exactBytes ? " of body, all transfers" : " in the finished transfers"));
    row("aggregate", optionalFixed(summary.aggregateMbps, 2) + " Mbit/s over " +
                         fixedText(summary.spanSeconds, 3) +
                         (run.hasWallClock ? " s, from the first start to the last end"
                                           : " s, the longest finished transfer's time"));
    // With no span there are no bins to speak of, and the row is left out rather than shown as 0.
    if (bins.span > 0) {
        // A whole bin, of the chart's width (TimeGrid says why a last bin cut short is not one).
        auto busiest = bins.busiest();
        // Without a whole bin the peak is 0 over one bin's width, and a negative rate is raised to
        // 0.
        double peak = busiest ? std::max(0.0, bins.mbps(*busiest)) : 0;
        double over = busiest ? bins.seconds(*busiest) : bins.width;
        row("busiest interval",
            fixedText(peak, 2) + " Mbit/s (over " + fixedText(over, digitsFor(over)) + " s)");
    }
    // A figure that no transfer has gives no spread, and so no row.
    for (const SpreadFigure& f : spreadFigures())
        if (auto spread = f.get(summary))
            row(std::string(f.pageLabel),
                spreadText(spread->first, f.divisor, f.pageDigits) + " " + std::string(f.unit));
    out << "</dl>\n";
}

// The note above the table describes the order that tableTransfers returns, so the two must be
// changed together.
void writeTransferTable(std::ostream& out, const RunReport& run) {
    auto shown = tableTransfers(run, htmlTableRows);
    out << "<p class=\"note\">Slowest first: failed and unfinished transfers, then the finished "
        << (smallObjects(run) ? "ones by total time, longest first (each body took under a "
                                "second: its average rate tells latency more than bandwidth)."
                              : "ones by average rate, ascending.");
    // Of 500 transfers with 12 not done, a table of 200 that holds all 12 reads "200 of 500
    // transfers are shown: 12 of the 12 failed or unfinished, the 188 slowest finished".
    if (shown.size() < run.transfers.size()) {
        size_t notDone = 0, notDoneShown = 0;
        for (const auto& t : run.transfers) notDone += t.status != TransferReport::Status::Done;
        for (const auto* t : shown) notDoneShown += t->status != TransferReport::Status::Done;
        out << " " << shown.size() << " of " << run.transfers.size() << " transfers are shown: ";
        if (notDone > 0) out << notDoneShown << " of the " << notDone << " failed or unfinished, ";
        out << "the " << shown.size() - notDoneShown
            << " slowest finished; --json or --csv lists them all.";
    }
    // The same list drives the heading and the rows, which keeps each cell under its label
    // whatever columns this run has.
    auto columns = columnsOf(run, InPage);
    out << "</p>\n<table class=\"transfers\">\n<tr>";
    for (const TransferFigure* f : columns)
        out << (f->key == "url" ? "<th class=\"url\">" : "<th>") << htmlText(std::string(f->label))
            << "</th>";
    out << "</tr>\n";
    for (const TransferReport* t : shown) {
        // The status name is the row's class, by which the stylesheet colours failed and
        // unfinished rows.
        out << "<tr class=\"" << statusName(t->status) << "\">";
        for (const TransferFigure* f : columns) {
            std::string text = htmlText(cellText(f->get(run, *t), f->divisor, f->pageDigits));
            // Every column but the URL is a plain cell; the URL's cell stays open so that the
            // error text can go inside it.
            if (f->key != "url") {
                out << "<td>" << text << "</td>";
                continue;
            }
            // The URL, and under it why the transfer failed.
            out << "<td class=\"url\">" << text;
            if (!t->error.empty())
                out << "<br><span class=\"error\">" << htmlText(escapedText(t->error)) << "</span>";
            out << "</td>";
        }
        out << "</tr>\n";
    }
    out << "</table>\n";
}

// Writes one run as a section. Each chart first asks for a reason not to draw it: an empty reason
// means there is something to draw, otherwise the reason is shown in its place. The title is
// passed in because a fleet's page heads a run with its host.
void writeRun(std::ostream& out, const RunReport& run, const std::string& title) {
    out << "<section class=\"run\">\n<h2>" << htmlText(escapedText(title)) << "</h2>\n";
    // Made once and handed to both the summary and the chart, so that they cannot differ.
    TimeBins bins = aggregateThroughput(run);
    writeSummary(out, run, bins);

    out << "<h3>Throughput of all transfers together</h3>\n";
    if (auto reason = noAggregateReason(run); !reason.empty()) {
        emptyState(out, reason);
    } else {
        out << "<p class=\"note\">The sum over every transfer, in bins of "
            << fixedText(bins.width, digitsFor(bins.width)) << " s; bytes between two "
            << (run.exactBytes ? "progress events" : "progress lines")
            << " are spread evenly over the time between them.";
        // One transfer with progress is enough to leave the sentence out; it is meant for a run in
        // which no transfer has any.
        bool anyProgress = false;
        for (const auto& t : run.transfers) anyProgress |= !t.progress.empty();
        if (!anyProgress)
            out << " There is no progress information: each transfer's bytes are spread over "
                   "its whole time.";
        out << "</p>\n";
        writeAggregateChart(out, bins);
    }

    out << "<h3>Rates of the finished transfers</h3>\n";
    if (auto reason = noHistogramReason(run); !reason.empty()) {
        emptyState(out, reason);
    } else {
        // Only finished transfers with a known rate go in, so this list can be shorter than the
        // count of finished ones in the summary.
        std::vector<double> rates;
        for (const auto& t : run.transfers)
            if (t.status == TransferReport::Status::Done)
                if (auto rate = rateMbps(t)) rates.push_back(*rate);
        writeRateHistogram(out, rateHistogram(rates));
    }

    // Chosen before the heading, which states their number: 20 rows give "the 20 longest
    // transfers", while one row or none gives "the longest transfers".
    auto rows = waterfallTransfers(run);
    out << "<h3>Where the time went: the "
        << (rows.size() > 1 ? std::to_string(rows.size()) + " " : "") << "longest transfers</h3>\n";
    if (auto reason = noWaterfallReason(run); !reason.empty()) {
        emptyState(out, reason);
    } else {
        out << "<p class=\"note\">Each bar from the transfer's start on the run's clock, by "
               "phase; the longest on top. Hover for the figures.</p>\n";
        writeWaterfall(out, run, rows);
    }

    auto drawn = stepChartTransfers(run);
    out << "<h3>Rate of each transfer between its progress lines</h3>\n";
    if (auto reason = noStepChartReason(run); !reason.empty()) {
        emptyState(out, reason);
    } else {
        // With 50 transfers, 30 of them with progress and 12 drawn, the note says "The 12 slowest
        // of the 30 transfers with progress", then that the other 20 are not drawn.
        size_t withProgress = 0;
        for (const auto& t : run.transfers) withProgress += !t.progress.empty();
        out << "<p class=\"note\">";
        if (drawn.size() < withProgress)
            out << "The " << drawn.size() << " slowest of the " << withProgress
                << " transfers with progress; ";
        // Cannot wrap below 0, as withProgress counts a part of the same list.
        size_t under = run.transfers.size() - withProgress;
        if (under > 0)
            out << counted(under, "transfer") << " without progress (under a second, or failed) "
                << (under == 1 ? "is" : "are") << " not drawn; ";
        out << "each step holds a rate from one progress line to the next.</p>\n";
        writeStepChart(out, run, drawn);
    }

    out << "<h3>Transfers</h3>\n";
    writeTransferTable(out, run);
    out << "</section>\n";
}

// Leaves the body open: each writeHtml adds its sections and then closes the page.
void pageHead(std::ostream& out) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width\">\n"
           "<title>dlrate report</title>\n<style>\n"
        << style << "</style>\n</head>\n<body>\n<h1>dlrate report</h1>\n";
}

// The heading, the host rows and the total row each spell out seven cells, so a new column has to
// go into all three. The total leaves span and rate blank, as the fleet has figures only for bytes
// and for the overlap.
void writeHostTable(std::ostream& out, const Fleet& fleet) {
    out << "<table class=\"hosts\">\n<tr><th class=\"url\">host</th><th>finished</th>"
           "<th>span s</th><th>bytes</th><th>Mbit/s</th><th>bytes in the overlap</th>"
           "<th>Mbit/s in the overlap</th></tr>\n";
    for (const auto& h : fleet.hosts)
        out << "<tr><td class=\"url\">" << htmlText(escapedText(h.host)) << "</td><td>"
            << h.summary.ok << "/" << h.summary.transfers << "</td><td>"
            << (h.window ? fixedText(h.window->seconds(), 3) : "-") << "</td><td>"
            << bytesShown(h.summary.bytes) << "</td><td>" << mbpsText(h.rateBps()) << "</td><td>"
            << (fleet.overlap ? bytesShown(h.overlapBytes) : "-") << "</td><td>"
            << mbpsText(h.overlapRateBps(fleet.overlap)) << "</td></tr>\n";
    out << "<tr class=\"total\"><td class=\"url\">together</td><td>" << fleet.ok << "/"
        << fleet.transfers << "</td><td></td><td>" << bytesShown(fleet.bytes)
        << "</td><td></td><td>" << (fleet.overlap ? bytesShown(fleet.overlapBytes) : "-")
        << "</td><td>" << mbpsText(fleet.overlapRateBps()) << "</td></tr>\n</table>\n";
}

// Each URL's rate on every host, side by side.
void writeUrlTable(std::ostream& out, const Fleet& fleet) {
    // A plain cut in the order of fleet.urls: unlike the transfer table, this one does not put the
    // slowest first.
    size_t shown = std::min(fleet.urls.size(), htmlTableRows);
    if (shown < fleet.urls.size())
        out << "<p class=\"note\">The first " << shown << " of " << fleet.urls.size()
            << " URLs; the JSON and CSV outputs have every one.</p>\n";
    out << "<table class=\"urls\">\n<tr>";
    for (const auto& h : fleet.hosts) out << "<th>" << htmlText(escapedText(h.host)) << "</th>";
    out << "<th class=\"url\">url</th></tr>\n";
    for (size_t r = 0; r < shown; r++) {
        const UrlRow& row = fleet.urls[r];
        out << "<tr>";
        // The cells follow byHost and the headings fleet.hosts, so the two must keep one order.
        for (const TransferReport* t : row.byHost) {
            // A host that did not fetch the URL has a null here; its "-" gets no class and is not
            // coloured as a failure.
            bool failed = t != nullptr && t->status != TransferReport::Status::Done;
            out << (failed ? std::string("<td class=\"") + statusName(t->status) + "\">" : "<td>")
                << urlCellText(t) << "</td>";
        }
        // urlShown has already applied escapedText, so only the HTML escaping is left to do.
        out << "<td class=\"url\">" << htmlText(urlShown(row)) << "</td></tr>\n";
    }
    out << "</table>\n";
}

void writeFleet(std::ostream& out, const Fleet& fleet) {
    out << "<section class=\"fleet\">\n<h2>" << counted(fleet.hosts.size(), "host")
        << " together</h2>\n";
    writeHostTable(out, fleet);
    if (fleet.overlap)
        out << "<p class=\"note\">Every host was measuring for "
            << fixedText(fleet.overlap->seconds(), 3)
            << " s; the figures of the overlap count only the bytes each host received then "
               "(aligned by the hosts' wall clocks).</p>\n";
    else
        emptyState(out, "The hosts were not all measuring at one time: there is no overlap.");
    out << "<h3>Throughput of each host</h3>\n";
    HostBins bins = hostThroughput(fleet);
    // In the order of fleet.hosts, the order in which the tables list the hosts too.
    std::vector<std::string> names;
    for (const auto& h : fleet.hosts) names.push_back(escapedText(h.host));
    // Without a span there is no time axis to draw, so a sentence takes the chart's place.
    if (bins.span > 0)
        writeHostsChart(out, bins, names);
    else
        emptyState(out, "No host has a transfer with a start and an end to draw.");
    out << "<h3>Mbit/s per URL and host</h3>\n";
    writeUrlTable(out, fleet);
    out << "</section>\n";
}

} // namespace

// With no runs this still writes a complete page, with only its main heading.
void writeHtml(std::ostream& out, const std::vector<RunReport>& runs) {
    pageHead(out);
    for (const auto& run : runs) writeRun(out, run, run.name);
    out << "</body>\n</html>\n";
}

// The comparison comes first, then each host's full run, headed by the host instead of the run's
// name. Each `run` pointer must still be valid here, as writeRun reads the report through it.
void writeHtml(std::ostream& out, const Fleet& fleet) {
    pageHead(out);
    writeFleet(out, fleet);
    for (const auto& h : fleet.hosts) writeRun(out, *h.run, h.host);
    out << "</body>\n</html>\n";
}

} // namespace dlrate::report
