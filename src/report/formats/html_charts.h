#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "report/figures/run_figures.h"
#include "report/model/fleet.h"
#include "report/model/run_report.h"

namespace dlrate::report {

// The page's charts, each an inline SVG that scales with the page (a viewBox) and names what
// it draws in <title> elements that show on hover. Text from the input is escaped here.

// The run's throughput over time, every transfer summed (TimeBins' bins as bars).
void writeAggregateChart(std::ostream& out, const TimeBins& bins);

// Each host's throughput on the fleet's wall clock as a line per host (with a legend), and the
// time every host was measuring shaded.
void writeHostsChart(std::ostream& out, const HostBins& bins,
                     const std::vector<std::string>& hosts);

// How many transfers finished at each rate.
void writeRateHistogram(std::ostream& out, const Histogram& histogram);

// Where the time of `rows` went, phase by phase, each bar from its start on the run's clock.
void writeWaterfall(std::ostream& out, const RunReport& run,
                    const std::vector<const TransferReport*>& rows);

// Each of `drawn` as a step line of its rate between progress lines, and a legend with one entry
// per line drawn, in the same colours.
void writeStepChart(std::ostream& out, const RunReport& run,
                    const std::vector<const TransferReport*>& drawn);

// The transfers the step chart can draw legibly: all when there are at most `most`, else the
// `most` slowest (slowestFirst) of those with a stretch to draw.
std::vector<const TransferReport*> stepChartTransfers(const RunReport& run, size_t most = 10);

// The `most` transfers that took longest from their start to their end (by phases_ns' total).
std::vector<const TransferReport*> waterfallTransfers(const RunReport& run, size_t most = 20);

} // namespace dlrate::report
