#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace dlrate::report {

// One transfer as a run's output tells it.
struct TransferReport {
    enum class Status { Done, Error, Unfinished };

    int64_t index = 0; // 1-based, as printed
    std::string url;
    Status status = Status::Unfinished;
    double bytes = 0;                  // the final size; for others the last progress figure
    std::optional<double> seconds;     // the final line's time
    std::optional<double> averageMbps; // the final line's rate; nothing when "unknown"
    std::vector<std::pair<int64_t, double>> progress; // (whole seconds, bytes read)

    struct Stretch {
        double from, to; // seconds since the transfer's clock started
        double mbps;
    };
    // Mbit/s between consecutive progress lines (from the start), and for a finished transfer
    // from its last progress line to its end.
    std::vector<Stretch> throughput() const;
    // The fastest whole-second stretch between progress lines.
    std::optional<double> peakMbps() const;
};

const char* statusName(TransferReport::Status status);

// One run's output (one file, or standard input).
struct RunReport {
    std::string name;
    std::vector<TransferReport> transfers; // by index
    bool finished = false;                 // "Download Finished" seen
    std::vector<size_t> unrecognised;      // line numbers, 1-based

    double totalBytes() const;  // of the finished transfers
    double spanSeconds() const; // the longest finished transfer: all start together
    std::optional<double> aggregateMbps() const;
};

RunReport readRun(const std::string& name, std::istream& in);

} // namespace dlrate::report
