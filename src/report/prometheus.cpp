/*
 * Writes one run as gauges in the Prometheus text format. A single pass over the transfers adds a
 * sample to a per-transfer family for each figure the transfer has; the run-wide figures, mostly
 * from summarise, follow, and the families are written at the very end. Samples are collected
 * first because the format wants all lines of a metric together under its HELP and TYPE lines,
 * while the loop goes transfer by transfer.
 */
#include "report/prometheus.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "lines/escaped_text.h"
#include "report/numbers.h"
#include "report/summary.h"

namespace dlrate::report {
namespace {

// One metric family: its samples, each a label set ("" for none) and a value.
struct Family {
    const char* name;
    const char* help;
    std::vector<std::pair<std::string, std::string>> samples = {};

    void write(std::ostream& out) const {
        // A figure the run lacks is left out altogether, header lines included, rather than shown
        // as 0.
        if (samples.empty()) return;
        out << "# HELP " << name << " " << help << "\n# TYPE " << name << " gauge\n";
        // The label text goes between the braces as it stands, so whoever adds a sample must have
        // escaped its values already.
        for (const auto& [labels, value] : samples)
            out << name << (labels.empty() ? "" : "{" + labels + "}") << " " << value << "\n";
    }
};

} // namespace

// Escapes the three characters that would break a quoted label value, so that a"b becomes a\"b and
// a line feed becomes a backslash and an n.
std::string promLabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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
    std::unordered_map<std::string, size_t> timesMeasured;
    // Counted before the main loop, since the first transfer of a URL must already know whether a
    // later one shares it.
    for (const auto& t : run.transfers) timesMeasured[t.url]++;

    Family success{"dlrate_transfer_success",
                   "Whether the transfer read its body to the end (1) or not (0)."};
    Family bytes{"dlrate_transfer_bytes", "Body bytes the transfer counted."};
    Family rate{
        "dlrate_transfer_rate_bytes_per_second",
        "Average body rate of a transfer that ended ok, from the response head to the end."};
    Family body{"dlrate_transfer_body_seconds",
                "Time from the response head to the end of the body."};
    Family ttfb{"dlrate_transfer_ttfb_seconds",
                "Time from the transfer's start to the first byte of the answer."};
    Family phase{"dlrate_transfer_phase_seconds",
                 "Duration of a phase of the transfer: the name lookup, the TCP connect, the TLS "
                 "handshake."};
    for (const auto& t : run.transfers) {
        std::string labels = "url=\"" + promLabelValue(escapedText(t.url)) + "\"";
        // Two samples of one metric may not carry the same labels, so a URL measured twice is told
        // apart by index="1" and index="2"; a URL measured once keeps the shorter label set.
        if (timesMeasured[t.url] > 1) labels += ",index=\"" + std::to_string(t.index) + "\"";
        success.samples.emplace_back(labels, t.status == TransferReport::Status::Done ? "1" : "0");
        bytes.samples.emplace_back(labels, decimalText(t.bytes, 0));
        // Bits become bytes here: a rate of 12 bits per second is 1.5 bytes per second, and the
        // cast to double keeps that half.
        if (t.rateBps) rate.samples.emplace_back(labels, decimalText(double(*t.rateBps) / 8, 3));
        // An elapsed time of a transfer that is not done does not reach the end of the body, which
        // is what this metric promises.
        if (t.elapsedNs && t.status == TransferReport::Status::Done)
            body.samples.emplace_back(labels, secondsText(*t.elapsedNs));
        if (t.phases.ttfb) ttfb.samples.emplace_back(labels, secondsText(*t.phases.ttfb));
        const std::pair<const char*, std::optional<int64_t>> phases[] = {
            {"lookup", t.phases.lookupDuration()},
            {"connect", t.phases.connectDuration()},
            {"tls", t.phases.tlsDuration()}};
        // A phase without a duration gets no sample; a transfer with no TLS time, for instance,
        // has no tls line.
        for (const auto& [name, ns] : phases)
            if (ns)
                phase.samples.emplace_back(labels + ",phase=\"" + name + "\"", secondsText(*ns));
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
    if (run.startWallNs) started.samples.emplace_back("", secondsText(*run.startWallNs));
    Family duration{"dlrate_run_duration_seconds",
                    "Time from the first transfer's start to the last one's end."};
    duration.samples.emplace_back("", decimalText(s.spanSeconds, 9));
    Family aggregate{"dlrate_run_rate_bytes_per_second",
                     "Body bytes of all transfers over the run's duration."};
    // With no span there is nothing to divide by; the family then stays empty and write skips it.
    if (s.spanSeconds > 0)
        aggregate.samples.emplace_back("", decimalText(s.bytes / s.spanSeconds, 3));

    // This list sets the order of the output, and a new family has to be added here to be written.
    for (const Family* f : {&success, &bytes, &rate, &body, &ttfb, &phase, &transfers, &failures,
                            &finished, &started, &duration, &aggregate})
        f->write(out);
}

} // namespace dlrate::report
