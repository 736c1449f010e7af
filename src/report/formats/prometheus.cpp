/*
 * Writes one run as gauges, per transfer and for the run as a whole. The rows of transferMetrics
 * tie a metric name to a row of the figure table, and sampleText turns that figure into a value.
 * Samples are gathered into families first and written last, because the format wants a family's
 * lines together while the loop goes transfer by transfer. The run's own families follow, filled
 * from its summary.
 */
#include "report/formats/prometheus.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "lines/escaped_text.h"
#include "report/figures/figure_table.h"
#include "report/figures/summary.h"
#include "report/formats/numbers.h"

namespace dlrate::report {
namespace {

// One metric family: its samples, each a label set ("" for none) and a value.
struct Family {
    const char* name;
    const char* help;
    // The label text is without its braces and the value is already formatted; write adds only the
    // punctuation.
    std::vector<std::pair<std::string, std::string>> samples = {};

    void write(std::ostream& out) const {
        // A family nobody filled leaves no HELP or TYPE line either, so callers can create
        // families freely and add samples where a figure exists.
        if (samples.empty()) return;
        out << "# HELP " << name << " " << help << "\n# TYPE " << name << " gauge\n";
        for (const auto& [labels, value] : samples)
            out << name << (labels.empty() ? "" : "{" + labels + "}") << " " << value << "\n";
    }
};

// How a transfer's figure becomes a sample's value.
enum class SampleForm { Done, Count, BytesPerSecond, Seconds };

// A metric of each transfer, read from the figure table's row `figure`.
struct TransferMetric {
    // Rows that share a name must stand next to each other: writePrometheus starts a new family
    // whenever the name differs from the row before.
    const char* name;
    // Taken from the first row of a name, so the rows after it can leave it empty.
    const char* help;
    std::string_view figure;
    // Has to suit what the figure yields: Done compares it with a status name, the other forms
    // read it as a number.
    SampleForm form;
    const char* phase = nullptr; // the "phase" label's value
    bool onlyDone = false;       // for transfers that ended ok only
};

// clang-format off
const TransferMetric transferMetrics[] = {
    {"dlrate_transfer_success", "Whether the transfer read its body to the end (1) or not (0).", "status", SampleForm::Done},
    {"dlrate_transfer_bytes", "Body bytes the transfer counted.", "bytes", SampleForm::Count},
    {"dlrate_transfer_rate_bytes_per_second", "Average body rate of a transfer that ended ok, from the response head to the end.", "rate_bps", SampleForm::BytesPerSecond},
    {"dlrate_transfer_body_seconds", "Time from the response head to the end of the body.", "elapsed_ns", SampleForm::Seconds, nullptr, true},
    {"dlrate_transfer_ttfb_seconds", "Time from the transfer's start to the first byte of the answer.", "ttfb_ns", SampleForm::Seconds},
    {"dlrate_transfer_phase_seconds", "Duration of a phase of the transfer: the name lookup, the TCP connect, the TLS handshake.", "lookup_ns", SampleForm::Seconds, "lookup"},
    {"dlrate_transfer_phase_seconds", "", "connect_ns", SampleForm::Seconds, "connect"},
    {"dlrate_transfer_phase_seconds", "", "tls_ns", SampleForm::Seconds, "tls"},
};
// clang-format on

std::string sampleText(SampleForm form, const Json& value) {
    // The value must not be null, since get would throw on it; writePrometheus skips nulls before
    // it calls this.
    switch (form) {
    case SampleForm::Done: return value == statusName(TransferReport::Status::Done) ? "1" : "0";
    case SampleForm::Count: return decimalText(value.get<double>(), 0);
    // The figure is in bits per second: 1000001 becomes 125000.125 bytes per second.
    case SampleForm::BytesPerSecond: return decimalText(value.get<double>() / 8, 3);
    // Read as an integer, so secondsText can split it exactly: 1500000000 becomes "1.5".
    case SampleForm::Seconds: return secondsText(value.get<int64_t>());
    }
    return "";
}

} // namespace

std::string promLabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the backslashes added here are not escaped a second time.
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void writePrometheus(std::ostream& out, const RunReport& run) {
    // Counted before any label is built, because the first of two transfers of a URL needs its
    // index label too. Without it both would give the same series twice.
    std::unordered_map<std::string, size_t> timesMeasured;
    for (const auto& t : run.transfers) timesMeasured[t.url]++;

    // One family per metric name, in the order of the rows.
    std::vector<Family> families;
    // Names are compared as text, not as pointers, so equal literals at different addresses still
    // count as one family.
    for (const TransferMetric& m : transferMetrics)
        if (families.empty() || families.back().name != std::string_view(m.name))
            families.push_back({m.name, m.help});
    for (const auto& t : run.transfers) {
        // The order matters: any backslash that escapedText puts in is then escaped for the label,
        // and a reader gets the escaped form back.
        std::string labels = "url=\"" + promLabelValue(escapedText(t.url)) + "\"";
        if (timesMeasured[t.url] > 1) labels += ",index=\"" + std::to_string(t.index) + "\"";
        size_t family = 0;
        for (size_t i = 0; i < std::size(transferMetrics); i++) {
            const TransferMetric& m = transferMetrics[i];
            // Follows the same change of name that built `families`, so `family` stays in step
            // with the rows. It has to come before the skips below, or a skipped row would send
            // later samples to the wrong family.
            if (i > 0 && std::string_view(m.name) != transferMetrics[i - 1].name) family++;
            if (m.onlyDone && t.status != TransferReport::Status::Done) continue;
            const TransferFigure& figure = transferFigure(m.figure);
            Json value = figure.get(run, t);
            // A figure the transfer lacks gives no sample, rather than a 0 that would read as
            // measured.
            if (value.is_null()) continue;
            std::string sampleLabels = labels;
            if (m.phase != nullptr) sampleLabels += ",phase=\"" + std::string(m.phase) + "\"";
            families[family].samples.emplace_back(sampleLabels, sampleText(m.form, value));
        }
    }

    RunSummary s = summarise(run);
    Family transfers{"dlrate_run_transfers", "Transfers the run measured."};
    transfers.samples.emplace_back("", std::to_string(s.transfers));
    Family failures{"dlrate_run_failures",
                    "Transfers that did not end ok, unfinished ones included."};
    failures.samples.emplace_back("", std::to_string(s.failed + s.unfinished));
    Family finished{"dlrate_run_finished",
                    "Whether every transfer ended and the run finished (1) or not (0)."};
    finished.samples.emplace_back("", run.finished ? "1" : "0");
    Family started{"dlrate_run_start_timestamp_seconds", "When the run started, in Unix time."};
    // Without a start time the family stays empty and is not written.
    if (run.startWallNs) started.samples.emplace_back("", secondsText(*run.startWallNs));
    Family duration{"dlrate_run_duration_seconds",
                    "Time from the first transfer's start to the last one's end."};
    duration.samples.emplace_back("", decimalText(s.spanSeconds, 9));
    Family aggregate{"dlrate_run_rate_bytes_per_second",
                     "Body bytes of all transfers over the run's duration."};
    // A span of zero would divide by zero, so the rate is left out then; 3000000 bytes over 2 s
    // give 1500000.
    if (s.spanSeconds > 0)
        aggregate.samples.emplace_back("", decimalText(s.bytes / s.spanSeconds, 3));

    for (const Family& f : families) f.write(out);
    for (const Family* f : {&transfers, &failures, &finished, &started, &duration, &aggregate})
        f->write(out);
}

} // namespace dlrate::report
