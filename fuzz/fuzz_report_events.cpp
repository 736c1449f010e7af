// dlrate-report's reading of an events file: any bytes after a run event, never a crash or an
// exception, and the model and every figure derived from it stay consistent: statuses agree
// with outcomes, counts add up, percentiles are ordered, the check agrees with the counts, and
// the JSON, CSV and Prometheus outputs stay well-formed.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/figures/run_figures.h"
#include "report/figures/summary.h"
#include "report/formats/check.h"
#include "report/formats/csv.h"
#include "report/formats/html.h"
#include "report/formats/json_lines.h"
#include "report/formats/prometheus.h"
#include "report/formats/table.h"
#include "report/model/run_report.h"

namespace {

using dlrate::report::RunReport;
using dlrate::report::TransferReport;

void require(bool ok) {
    if (!ok) abort();
}

template <typename T> void requireOrdered(const std::optional<dlrate::report::Spread<T>>& s) {
    if (!s) return;
    require(s->count > 0 && s->min <= s->p50 && s->p50 <= s->p90 && s->p90 <= s->p99 &&
            s->p99 <= s->max);
}

void checkModel(const RunReport& run, size_t lines) {
    require(run.exactBytes && run.hasPhases && run.hasWallClock);
    for (size_t i = 0; i < run.unrecognised.size(); i++)
        require(run.unrecognised[i] >= 1 && run.unrecognised[i] <= lines &&
                (i == 0 || run.unrecognised[i] > run.unrecognised[i - 1]));
    for (size_t i = 0; i < run.transfers.size(); i++) {
        const TransferReport& t = run.transfers[i];
        require(t.index >= 1 && (i == 0 || t.index > run.transfers[i - 1].index));
        bool done = t.status == TransferReport::Status::Done;
        require(done == (t.outcome == "ok"));
        // Only a finished transfer has a rate, or an interrupted one its rate so far.
        bool interrupted = t.status == TransferReport::Status::Interrupted;
        require(interrupted == (t.outcome == "interrupted"));
        require(done || interrupted || (!t.rateBps && !t.seconds && !t.averageMbps));
        for (const auto& s : dlrate::report::stretches(dlrate::report::bodyPoints(t, false)))
            require(s.to > s.from && !std::isnan(s.mbps));
    }
    auto s = dlrate::report::summarise(run);
    require(s.ok + s.failed + s.unfinished == s.transfers && s.transfers == run.transfers.size());
    require(s.spanSeconds >= 0 && !std::isnan(s.bytes));
    requireOrdered(s.rateBps);
    requireOrdered(s.ttfbNs);
    requireOrdered(s.connectNs);
    requireOrdered(s.tlsNs);
    bool clean = s.failed == 0 && s.unfinished == 0 && run.finished && s.transfers > 0;
    require(dlrate::report::checkFailure(run).empty() == clean);
}

void checkOutputs(const RunReport& run) {
    std::vector<RunReport> runs = {run};
    std::ostringstream json, csv, table, prom;
    dlrate::report::writeJsonLines(json, runs);
    std::istringstream records(json.str());
    size_t count = 0;
    for (std::string line; std::getline(records, line); count++)
        require(nlohmann::json::parse(line).is_object());
    require(count == run.transfers.size() + 1);

    dlrate::report::writeCsv(csv, runs);
    size_t rows = 0;
    for (char c : csv.str()) rows += c == '\n';
    require(rows == run.transfers.size() + 2);

    dlrate::report::writeTable(table, runs, false, dlrate::report::SortOrder::Ttfb);

    // Each sample: a name, labels, one space, a value that reads whole as a number.
    dlrate::report::writePrometheus(prom, run);
    std::istringstream samples(prom.str());
    for (std::string line; std::getline(samples, line);) {
        if (line.rfind("# ", 0) == 0) continue;
        size_t space = line.rfind(' ');
        require(space != std::string::npos);
        std::string value = line.substr(space + 1);
        char* end = nullptr;
        std::strtod(value.c_str(), &end);
        require(!value.empty() && *end == '\0');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text =
        "{\"event\":\"run\"}\n" + std::string(reinterpret_cast<const char*>(data), size);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    try {
        std::istringstream in(text);
        RunReport run = dlrate::report::readRun("fuzz", in);
        checkModel(run, lines);
        checkOutputs(run);
    } catch (...) {
        abort();
    }
    return 0;
}
