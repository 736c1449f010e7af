/*
 * Writes the report's charts as SVG text straight to the output stream. A chart function sets the
 * size and axis maxima of a Plot, opens the SVG, draws through Plot's x() and y(), and closes the
 * element itself. The order matters: Plot's fields must be final before open() and the first
 * coordinate, and since SVG paints in document order, grid and shading come first, then bars or
 * lines, then the frame. Two selection functions pick the transfers that a caller hands to the
 * waterfall and step charts. Lines and legends share colours by position in their lists alone.
 */
#include "report/formats/html_charts.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "lines/escaped_text.h"
#include "report/formats/numbers.h"
#include "report/formats/svg.h"

namespace dlrate::report {
namespace {

// Ten colours that stay apart from each other, for lines named by a legend.
const char* const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                               "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

// One phase of a transfer: the name is both the lookup key and the legend's text, the meaning
// shows when the legend entry is hovered.
struct PhaseColour {
    const char* name;
    const char* colour;
    const char* meaning;
};
// The order here is the order of the waterfall's legend. A name must match what phaseSegments
// gives, letter for letter, or its bars come out black.
const PhaseColour phaseColours[] = {
    {"queue", "#c7c7c7", "waiting for its turn"},
    {"lookup", "#9467bd", "name lookup"},
    {"connect", "#ff7f0e", "TCP connect"},
    {"TLS", "#e377c2", "TLS handshake"},
    {"wait", "#17becf", "request sent, waiting for the first byte"},
    {"body", "#1f77b4", "reading the body"},
    {"failed", "#555555", "until the failure"},
};

// Compares the text, not the pointers. An unlisted name gets black, so its bar still shows.
const char* phaseColour(const char* name) {
    for (const auto& p : phaseColours)
        if (std::string(name) == p.name) return p.colour;
    return "#000";
}

// A tick label for `v` on an axis with ticks `step` apart: fixed digits, or for a step too small
// for them a short figure with an exponent.
std::string tickLabel(double v, double step) {
    // digitsFor takes the step, not the value, so the labels of one axis agree in their number of
    // digits.
    return step >= 1e-6 ? fixedText(v, digitsFor(step)) : shortFigure(v);
}

// A plotting area inside a box of `width` x `height`, with margins for the axes' labels.
struct Plot {
    // In viewBox units, not pixels. With these defaults the plotting area runs from 64 to 884
    // across and from 12 to 200 down.
    double width = 900, height = 240, left = 64, right = 16, top = 12, bottom = 40;
    // The values at the right and top edges. x() and y() divide by them, so they start at 1 rather
    // than 0.
    double xMax = 1, yMax = 1;

    // With the default margins, half of xMax lands at 64 + 0.5 * 820 = 474. The plotting area's
    // edges are the bounds given to inBox.
    double x(double v) const {
        return inBox(left + v / xMax * (width - left - right), left, width - right);
    }
    // SVG's y grows downwards, so the value is taken off the baseline: by default half of yMax
    // lands at 200 - 94 = 106.
    double y(double v) const {
        return inBox(height - bottom - v / yMax * (height - top - bottom), top, height - bottom);
    }
    double bottomY() const { return height - bottom; }

    // Leaves the svg element open for the caller to close. The label is escaped but `cls` is
    // written as it is, so it must be a plain class name.
    void open(std::ostream& out, const char* cls, const std::string& label) const {
        out << "<svg class=\"chart " << cls
            << "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << width << " " << height
            << "\" role=\"img\" aria-label=\"" << htmlText(label) << "\">\n";
    }
    // Gridlines and labels of the value axis, about five of them, at least `least` apart (1 for
    // an axis of counts: no tick at a fraction of a transfer).
    void yAxis(std::ostream& out, const std::string& unit, double least = 0) const {
        // `least` overrides a finer step: with yMax 2 a fifth is 0.4, and a `least` of 1 keeps the
        // ticks on whole numbers.
        double step = std::max(niceCeiling(yMax / 5), least);
        // The small factor keeps the top tick when i * step rounds to just above yMax, as 3 * 0.1
        // does for 0.3. The cap on i ends the loop even if the step is zero or tiny against yMax.
        for (double i = 0; i * step <= yMax * 1.0000001 && i <= 10; i++) {
            double v = i * step;
            out << "<line x1=\"" << left << "\" y1=\"" << fixedText(y(v), 1) << "\" x2=\""
                << width - right << "\" y2=\"" << fixedText(y(v), 1) << "\" stroke=\"#e4e4e4\"/>"
                << "<text x=\"" << left - 6 << "\" y=\"" << fixedText(y(v) + 4, 1)
                << "\" text-anchor=\"end\">" << tickLabel(v, step) << "</text>\n";
        }
        // Serves as the text's position and as the centre of its rotation, so the label turns in
        // place.
        double middle = (top + bottomY()) / 2;
        out << "<text class=\"unit\" x=\"14\" y=\"" << middle
            << "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " << middle << ")\">"
            << htmlText(unit) << "</text>\n";
    }
    // Ticks of a time axis from 0, about eight of them, counted in doubles: a run file may
    // claim any int64 of seconds, and past 2^63 no integer type holds the axis.
    void timeAxis(std::ostream& out, const std::string& title) const {
        // Same scheme as the value axis, but with labels alone and no gridlines; a chart that
        // wants vertical lines draws its own.
        double step = niceCeiling(xMax / 8);
        for (double i = 0; i * step <= xMax * 1.0000001 && i <= 20; i++)
            out << "<text class=\"tick\" x=\"" << fixedText(x(i * step), 1) << "\" y=\""
                << bottomY() + 15 << "\" text-anchor=\"middle\">" << tickLabel(i * step, step)
                << "</text>\n";
        axisTitle(out, title);
    }
    // Centred on the plotting area, not on the whole box: 474 rather than 450 by default. It sits
    // below the tick labels, which are 15 units under the axis.
    void axisTitle(std::ostream& out, const std::string& title) const {
        out << "<text class=\"unit\" x=\"" << (left + width - right) / 2 << "\" y=\"" << height - 6
            << "\" text-anchor=\"middle\">" << htmlText(title) << "</text>\n";
    }
    // One path, down the left edge and along the bottom. Called after the bars or lines so that
    // they don't cover the axes.
    void frame(std::ostream& out) const {
        out << "<path d=\"M" << left << " " << top << "V" << bottomY() << "H" << width - right
            << "\" fill=\"none\" stroke=\"#333\"/>\n";
    }
};

// The largest finite value, or 0.
double finiteMax(double current, double v) {
    // NaN and infinities leave `current` as it was, so one bad figure can't spoil an axis.
    return std::isfinite(v) ? std::max(current, v) : current;
}

// The result is not yet fit for HTML: callers pass it through htmlText when they write it.
std::string transferName(const TransferReport& t) {
    return "#" + std::to_string(t.index) + " " + escapedText(t.url);
}

// Line `n` of a step chart, in its colour: each stretch's rate holds from its start to its end.
void stepLine(std::ostream& out, const Plot& plot, const char* kind, size_t n,
              const std::vector<Stretch>& steps, const std::string& name) {
    // The colours repeat after ten lines. `n` must be the line's position in the list given to
    // lineLegend, or the legend shows another colour.
    out << "<polyline class=\"" << kind << "\" fill=\"none\" stroke-width=\"2\" stroke=\""
        << palette[n % std::size(palette)] << "\" points=\"";
    // Two points per stretch make it flat, and the polyline itself joins it to the next. 100
    // Mbit/s from 0 to 1 s, then 50 from 1 to 3 s, gives (0,100) (1,100) (1,50) (3,50) before
    // scaling.
    for (const auto& s : steps) {
        std::string y = fixedText(plot.y(s.mbps), 1);
        out << fixedText(plot.x(s.from), 1) << "," << y << " " << fixedText(plot.x(s.to), 1) << ","
            << y << " ";
    }
    out << "\"><title>" << htmlText(name) << "</title></polyline>\n";
}

// The names of a chart's lines, each in its line's colour.
void lineLegend(std::ostream& out, const std::vector<std::string>& names) {
    out << "<ul class=\"legend lines\">\n";
    // Takes colours by the same index and wrap as stepLine.
    for (size_t n = 0; n < names.size(); n++)
        out << "<li><span style=\"background:" << palette[n % std::size(palette)] << "\"></span>"
            << htmlText(names[n]) << "</li>\n";
    out << "</ul>\n";
}

} // namespace

void writeAggregateChart(std::ostream& out, const TimeBins& bins) {
    Plot plot;
    double top = bins.topMbps();
    // Gbit/s once the figures get long.
    bool giga = top >= 10000;
    // Applied to the axis maximum and to every bar alike, so they stay in one unit: a top of 12000
    // Mbit/s is drawn as 12 Gbit/s.
    double scale = giga ? 1e-3 : 1;
    const char* unit = giga ? "Gbit/s" : "Mbit/s";
    // The 5% leaves some air above the highest bar.
    plot.yMax = niceCeiling(top * scale * 1.05);
    // A span of zero would make x() divide by zero.
    plot.xMax = bins.span > 0 ? bins.span : 1;
    plot.open(out, "aggregate", "throughput of all transfers over time");
    plot.yAxis(out, unit);
    int digits = digitsFor(bins.width);
    // The index of a bin that was skipped, for the note under the chart.
    std::optional<size_t> leftOut;
    for (size_t i = 0; i < bins.bytes.size(); i++) {
        if (!bins.drawn(i)) {
            leftOut = i;
            continue;
        }
        // The last bin ends with the data, not at its full width: with bins of 1 s and a span of
        // 3.4 s, bin 3 runs from 3 to 3.4.
        double from = double(i) * bins.width, to = std::min(from + bins.width, plot.xMax);
        double x0 = plot.x(from), x1 = plot.x(to), y = plot.y(bins.mbps(i) * scale);
        out << "<rect class=\"bin\" x=\"" << fixedText(x0, 2) << "\" y=\"" << fixedText(y, 2)
            << "\" width=\"" << fixedText(std::max(x1 - x0, 0.0), 2) << "\" height=\""
            << fixedText(plot.bottomY() - y, 2) << "\"><title>" << fixedText(from, digits) << "-"
            << fixedText(to, digits) << " s: " << fixedText(bins.mbps(i) * scale, 2) << " " << unit
            << "</title></rect>\n";
    }
    plot.frame(out);
    plot.timeAxis(out, bins.wallClock ? "seconds since the run started"
                                      : "seconds since each transfer's response head "
                                        "(from standard output, all are taken to start together)");
    out << "</svg>\n";
    // The note's rate is in Mbit/s, whichever unit the axis has.
    if (leftOut)
        out << "<p class=\"note\">The last bin, the " << shortFigure(bins.seconds(*leftOut))
            << " s before the last byte, is not drawn: its " << fixedText(bins.mbps(*leftOut), 2)
            << " Mbit/s over so short a time rises far above every whole bin's rate.</p>\n";
}

void writeRateHistogram(std::ostream& out, const Histogram& histogram) {
    Plot plot;
    plot.height = 220;
    size_t most = 0;
    for (const auto& bin : histogram.bins) most = std::max(most, bin.count);
    plot.yMax = niceCeiling(double(most));
    // The x axis counts bins, not Mbit/s: bin i covers i to i + 1. Without bins this is 0, which
    // does no harm because x() is called just inside the loop over the bins.
    plot.xMax = double(histogram.bins.size());
    plot.open(out, "rates", "how many transfers finished at each rate");
    plot.yAxis(out, "transfers", 1);
    // The bins are of equal width on the page: linear bins are, and the 1-2-5 edges of a log
    // scale are near enough equal steps of the logarithm.
    double labelEvery = std::ceil(double(histogram.bins.size()) / 14);
    for (size_t i = 0; i < histogram.bins.size(); i++) {
        const auto& bin = histogram.bins[i];
        double x0 = plot.x(double(i)), x1 = plot.x(double(i + 1)), y = plot.y(double(bin.count));
        // Up to 2 units of space between bars, but at most a quarter of a bin so that narrow bars
        // don't vanish. Half of it goes on either side.
        double gap = std::min(2.0, (x1 - x0) / 4);
        out << "<rect class=\"rate-bin\" x=\"" << fixedText(x0 + gap / 2, 2) << "\" y=\""
            << fixedText(y, 2) << "\" width=\"" << fixedText(std::max(x1 - x0 - gap, 0.0), 2)
            << "\" height=\"" << fixedText(plot.bottomY() - y, 2) << "\"><title>"
            << shortFigure(bin.from) << " to " << shortFigure(bin.to)
            << " Mbit/s: " << counted(bin.count, "transfer") << "</title></rect>\n";
        // Neighbouring bins share an edge, so a bin labels its left one, and the last bin its
        // right one too. Otherwise the inner labels would be written twice.
        for (size_t edge : {i, i + 1}) {
            if (edge != i && i + 1 != histogram.bins.size()) continue;
            // Thins the labels out: 30 bins give ceil(30 / 14) = 3, so edges 0, 3, 6 and on to 30
            // are labelled. Up to 14 bins, every edge is.
            if (std::fmod(double(edge), labelEvery) != 0) continue;
            double value = edge == i ? bin.from : bin.to;
            out << "<text class=\"tick\" x=\"" << fixedText(plot.x(double(edge)), 1) << "\" y=\""
                << plot.bottomY() + 15 << "\" text-anchor=\"middle\">" << shortFigure(value)
                << "</text>\n";
        }
    }
    plot.frame(out);
    plot.axisTitle(out, histogram.logarithmic ? "average rate per transfer, Mbit/s (log scale)"
                                              : "average rate per transfer, Mbit/s");
    out << "</svg>\n";
}

void writeWaterfall(std::ostream& out, const RunReport& run,
                    const std::vector<const TransferReport*>& rows) {
    const double rowHeight = 16;
    Plot plot;
    plot.left = 70;
    plot.top = 8;
    // The box grows with the rows: 20 of them give 8 + 320 + 40 = 368. It has to be known before
    // open() writes the viewBox.
    plot.height = plot.top + rowHeight * double(rows.size()) + plot.bottom;
    // Bars start at each transfer's start on the run's clock.
    std::optional<int64_t> origin = run.startWallNs;
    // Takes the earliest start of all transfers, not just of `rows`, and goes before the run's own
    // start if a transfer did, so no bar begins at a negative time.
    for (const auto& t : run.transfers)
        if (t.startWallNs && (!origin || *t.startWallNs < *origin)) origin = t.startWallNs;
    // Subtracts as doubles because the difference of two arbitrary int64 values could overflow. A
    // transfer without a wall clock start is placed at 0.
    auto startOf = [&](const TransferReport* t) {
        return t->startWallNs && origin ? (double(*t->startWallNs) - double(*origin)) / 1e9 : 0.0;
    };
    double end = 0;
    for (const auto* t : rows)
        if (t->phases.total) end = finiteMax(end, startOf(t) + double(*t->phases.total) / 1e9);
    // 2% of room after the longest bar; 1 when no row has a positive end, to keep x() from
    // dividing by zero.
    plot.xMax = end > 0 ? end * 1.02 : 1;
    plot.open(out, "waterfall", "phases of the transfers that took longest");
    out << "<g class=\"grid\">";
    // The same step as timeAxis computes from xMax, so the gridlines meet its ticks. Counting
    // starts at 1 because the frame draws the line at 0.
    double step = niceCeiling(plot.xMax / 8);
    for (double i = 1; i * step <= plot.xMax && i <= 20; i++)
        out << "<line x1=\"" << fixedText(plot.x(i * step), 1) << "\" y1=\"" << plot.top
            << "\" x2=\"" << fixedText(plot.x(i * step), 1) << "\" y2=\"" << plot.bottomY()
            << "\" stroke=\"#e4e4e4\"/>";
    out << "</g>\n";
    for (size_t r = 0; r < rows.size(); r++) {
        const TransferReport& t = *rows[r];
        // The bar is 4 units lower than its row, and this offset of 2 centres it.
        double y = plot.top + rowHeight * double(r) + 2;
        out << "<g class=\"waterfall-row\"><title>" << htmlText(transferName(t)) << "</title>"
            << "<text x=\"" << plot.left - 6 << "\" y=\"" << y + 10 << "\" text-anchor=\"end\">#"
            << t.index << "</text>";
        // Segments are in nanoseconds from the transfer's own start. For a transfer starting at
        // 0.5 s, one from 20000000 to 50000000 is drawn from 0.52 to 0.55 s and titled 30.000 ms.
        for (const auto& segment : phaseSegments(t.phases)) {
            double from = startOf(&t) + double(segment.from) / 1e9;
            double to = startOf(&t) + double(segment.to) / 1e9;
            double x0 = plot.x(from), x1 = plot.x(to);
            // At least half a unit wide, so that a very short phase can still be seen.
            out << "<rect class=\"phase\" x=\"" << fixedText(x0, 2) << "\" y=\"" << y
                << "\" width=\"" << fixedText(std::max(x1 - x0, 0.5), 2) << "\" height=\""
                << rowHeight - 4 << "\" fill=\"" << phaseColour(segment.name) << "\"><title>#"
                << t.index << " " << segment.name << ": "
                << fixedText(double(segment.to - segment.from) / 1e6, 3) << " ms</title></rect>";
        }
        out << "</g>\n";
    }
    plot.frame(out);
    plot.timeAxis(out, "seconds since the run started");
    out << "</svg>\n<ul class=\"legend phases\">";
    // Lists the whole table, including phases that no row has.
    for (const auto& p : phaseColours)
        out << "<li title=\"" << p.meaning << "\"><span style=\"background:" << p.colour
            << "\"></span>" << p.name << "</li>";
    out << "</ul>\n";
}

std::vector<const TransferReport*> stepChartTransfers(const RunReport& run, size_t most) {
    std::vector<const TransferReport*> drawn;
    // Going slowest first, the loop can stop once it has enough and spare the rest the work of
    // building stretches.
    for (const TransferReport* t : slowestFirst(run)) {
        if (drawn.size() == most) break;
        // bodyPoints gets the same arguments as in writeStepChart, so a transfer is chosen by the
        // very stretches that will be drawn.
        if (!stretches(bodyPoints(*t, !run.exactBytes)).empty() && !t->progress.empty())
            drawn.push_back(t);
    }
    // In index order: the legend reads like the run.
    std::sort(drawn.begin(), drawn.end(),
              [](const TransferReport* a, const TransferReport* b) { return a->index < b->index; });
    return drawn;
}

// The pointers lead into run.transfers, so the run must outlive them and its transfers must not be
// moved.
std::vector<const TransferReport*> waterfallTransfers(const RunReport& run, size_t most) {
    std::vector<const TransferReport*> rows;
    for (const auto& t : run.transfers)
        if (t.phases.total) rows.push_back(&t);
    // Reads the totals unchecked, which holds because transfers without one were left out above.
    // Equal totals fall back to the index, so the order doesn't vary.
    auto longer = [](const TransferReport* a, const TransferReport* b) {
        return *a->phases.total != *b->phases.total ? *a->phases.total > *b->phases.total
                                                    : a->index < b->index;
    };
    size_t kept = std::min(most, rows.size());
    // Orders just the front that is kept. `kept` is no more than the number of rows, or the middle
    // iterator would pass the end.
    std::partial_sort(rows.begin(), rows.begin() + std::ptrdiff_t(kept), rows.end(), longer);
    rows.resize(kept);
    return rows;
}

// hosts[h] must name the host of bins.bytes[h]; the two lists are matched by position.
void writeHostsChart(std::ostream& out, const HostBins& bins,
                     const std::vector<std::string>& hosts) {
    Plot plot;
    plot.yMax = niceCeiling(bins.topMbps() * 1.05);
    plot.xMax = bins.span > 0 ? bins.span : 1;
    plot.open(out, "hosts", "throughput of each host over the common wall clock");
    // Drawn before the gridlines and lines so that the shading lies behind them.
    if (bins.overlap)
        out << "<rect class=\"overlap\" x=\"" << fixedText(plot.x(bins.overlap->first), 1)
            << "\" y=\"" << plot.top << "\" width=\""
            << fixedText(plot.x(bins.overlap->second) - plot.x(bins.overlap->first), 1)
            << "\" height=\"" << plot.bottomY() - plot.top
            << "\" fill=\"#f0f0f0\"><title>every host measuring</title></rect>\n";
    plot.yAxis(out, "Mbit/s");
    std::vector<std::string> leftOut;
    for (size_t h = 0; h < bins.bytes.size(); h++) {
        std::vector<Stretch> steps; // each bin's rate holds across the bin
        for (size_t i = 0; i < bins.bytes[h].size(); i++) {
            // A skipped bin adds no stretch. Its host is remembered by name for the note below.
            if (!bins.drawn(h, i)) {
                leftOut.push_back(hosts[h]);
                continue;
            }
            double from = double(i) * bins.width, to = std::min(bins.span, from + bins.width);
            steps.push_back({from, to, bins.mbps(h, i)});
        }
        stepLine(out, plot, "host", h, steps, hosts[h]);
    }
    plot.frame(out);
    plot.timeAxis(out, "seconds since the first host started (wall clock)");
    out << "</svg>\n";
    lineLegend(out, hosts);
    // A name in the list means that at least one host has bins, so front() below exists.
    if (!leftOut.empty()) {
        size_t last = bins.bytes.front().size() - 1;
        out << "<p class=\"note\">The last bin, the " << shortFigure(bins.seconds(last))
            << " s before the last byte, is not drawn for ";
        // Joins the names as in prose: "a", "a and b", "a, b and c".
        for (size_t i = 0; i < leftOut.size(); i++)
            out << (i == 0 ? "" : i + 1 == leftOut.size() ? " and " : ", ") << htmlText(leftOut[i]);
        out << ": its rate over so short a time rises far above every whole bin's.</p>\n";
    }
}

void writeStepChart(std::ostream& out, const RunReport& run,
                    const std::vector<const TransferReport*>& drawn) {
    Plot plot;
    plot.height = 260;
    // The scale is set by the stretches of a second or more (those peakMbps takes). The end's
    // stretch of under a second is drawn when it fits under it (shownBeside): over so short a
    // time a few bytes counted a little late make a spike that would press every other line to
    // the floor.
    std::vector<std::vector<Stretch>> lines;
    // `top` is for stretches of a second or more, `shortTop` for shorter ones. `end` starts at 1,
    // so the time axis covers at least a second even with nothing to draw.
    double top = 0, shortTop = 0, end = 1;
    bool anyLong = false;
    for (const auto* t : drawn) {
        lines.push_back(stretches(bodyPoints(*t, !run.exactBytes)));
        for (const auto& s : lines.back()) {
            bool long_ = s.to - s.from >= 1;
            anyLong |= long_;
            // A reference, so the update below goes to whichever of the two maxima suits the
            // stretch's length.
            double& most = long_ ? top : shortTop;
            most = finiteMax(most, s.mbps);
            end = finiteMax(end, s.to);
        }
    }
    if (!anyLong) top = shortTop; // no stretch of a second: a crafted run
    size_t leftOut = 0;
    // Fixed before the loop, which may raise `top`: measured against `top` itself, whether a short
    // stretch is kept would depend on the order of the lines.
    double wholeTop = top;
    for (auto& line : lines) {
        auto spike = [&](const Stretch& s) {
            return s.to - s.from < 1 && !shownBeside(s.mbps, s.to - s.from, 1, wholeTop);
        };
        // Counted before the removal, as the note needs the number and the erased stretches are
        // gone afterwards.
        leftOut += size_t(std::count_if(line.begin(), line.end(), spike));
        line.erase(std::remove_if(line.begin(), line.end(), spike), line.end());
        // A short stretch that was kept may still be higher than the long ones, so the scale makes
        // room for it.
        for (const auto& s : line) top = finiteMax(top, s.mbps);
    }
    plot.yMax = niceCeiling(top * 1.05);
    plot.xMax = end;
    plot.open(out, "steps", "rate of each transfer between its progress lines");
    plot.yAxis(out, "Mbit/s");
    std::vector<std::string> names;
    // lines[i] belongs to drawn[i]. A line that lost all its stretches keeps its place, so the
    // colours after it still match the legend.
    for (size_t i = 0; i < drawn.size(); i++) {
        names.push_back(transferName(*drawn[i]));
        stepLine(out, plot, "transfer", i, lines[i], names.back());
    }
    plot.frame(out);
    plot.timeAxis(out, "seconds since each transfer's response head");
    out << "</svg>\n";
    lineLegend(out, names);
    if (leftOut > 0)
        out << "<p class=\"note\">"
            << (leftOut == 1 ? "One step" : std::to_string(leftOut) + " steps")
            << " of under a second, to a transfer's end, " << (leftOut == 1 ? "is" : "are")
            << " not drawn: over so short a time a few bytes counted a little late make a rate "
               "far above every transfer's peak.</p>\n";
}

} // namespace dlrate::report
