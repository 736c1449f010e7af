#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace dlrate::report {

// When the phases of one transfer ended, in nanoseconds since its start, as the events file's
// "phases_ns" gives them; nothing for a phase that did not happen.
struct PhaseTimes {
    std::optional<int64_t> queue, lookup, connect, tls, pretransfer, ttfb, total;

    // Nothing when a moment is missing, or when the difference leaves int64 (a crafted file).
    std::optional<int64_t> lookupDuration() const;  // lookup - (queue, else 0)
    std::optional<int64_t> connectDuration() const; // connect - (lookup, else queue, else 0)
    std::optional<int64_t> tlsDuration() const;     // tls - connect
};

// A stretch of wall-clock time, in ns since the epoch.
struct WallWindow {
    int64_t from = 0, to = 0;
    // For any two int64 ns, without overflow.
    double seconds() const;
};

// A body's progress at one moment.
struct BodyPoint {
    double second; // since the transfer's head
    double bytes;  // body bytes read by then
};

struct Stretch {
    double from, to; // seconds since the head
    double mbps;
};
// The rate between consecutive body points (a point no later than the one before is passed over).
std::vector<Stretch> stretches(const std::vector<BodyPoint>& points);

// One transfer as a run's output tells it.
struct TransferReport {
    // Interrupted: cut off by the user's interrupt, with its figures so far (an events file).
    enum class Status { Done, Error, Unfinished, Interrupted };

    int64_t index = 0; // 1-based, as printed
    std::string url;
    Status status = Status::Unfinished;
    double bytes = 0;                  // the final size; for others the last progress figure
    std::optional<double> seconds;     // the final line's time
    std::optional<double> averageMbps; // the final line's rate; nothing when "unknown"
    std::vector<std::pair<int64_t, double>> progress; // (whole seconds, bytes read)

    // Known only from an events file, where every figure is exact.
    std::string outcome;                // the end event's class ("ok", "body_failed", ...)
    std::string error;                  // its error text
    std::optional<int> httpStatus;      // the final status
    std::optional<int64_t> startWallNs; // wall clock of its start event, ns since the epoch
    std::optional<int64_t> headWallNs;  // of its head event, where the body's clock starts
    std::optional<int64_t> endWallNs;   // of its end event
    std::vector<std::pair<int64_t, double>> wallProgress; // (wall clock, bytes) per progress event
    std::optional<int64_t> elapsedNs;                     // head to the end of the body
    std::optional<uint64_t> rateBps;  // the final line's rate (also read from a capture)
    std::optional<int64_t> wireBytes; // body bytes before decoding
    PhaseTimes phases;
    std::string remote;      // the connected event's address:port
    std::string httpVersion; // "1.1", "2" or "3"; "1.0" where a head said so
    std::string tlsVersion;  // empty for plain http
};

const char* statusName(TransferReport::Status status);

// One run's output (one file, or standard input).
struct RunReport {
    std::string name;
    std::vector<TransferReport> transfers; // by index
    bool finished = false;                 // "Download Finished" seen
    std::vector<size_t> unrecognised;      // line numbers, 1-based
    size_t lines = 0;                      // non-empty lines read

    // Whether not one of its lines is dlrate's: the file is something else (an empty one is a
    // run without transfers).
    bool noRun() const { return lines > 0 && unrecognised.size() == lines; }

    // What the reader could tell of this run; the figures and formats ask these, not where the run
    // came from.
    bool exactBytes = false;   // every byte count exact, progress too, failed transfers' too
    bool hasPhases = false;    // each transfer's phases, HTTP status and remote address
    bool hasWallClock = false; // each transfer's start, head and end on the wall clock

    std::string host;                    // the run event's host name
    std::string tool, libcurl;           // versions
    std::optional<int64_t> startWallNs;  // the run event
    std::optional<int64_t> finishWallNs; // the finish event
    std::string finishStatus;            // "finished" or "stopped"; empty without a finish event
    std::optional<int> exitStatus;

    // From the earliest transfer start to the latest transfer end; nothing without such times
    // (a capture) or when they leave no time between them.
    std::optional<WallWindow> wallWindow() const;
    // With exact bytes: the body bytes of every transfer, failed and unfinished ones included;
    // else of the finished transfers, whose sizes alone are exact.
    double totalBytes() const;
    // On the wall clock: from the earliest transfer start to the last end; else the longest
    // finished transfer (all start together).
    double spanSeconds() const;
    // totalBytes over spanSeconds, in Mbit/s; nothing without a span.
    std::optional<double> aggregateMbps() const;
};

// Reads a run's events file when its first non-empty line is a JSON object, and otherwise its
// captured standard output.
RunReport readRun(const std::string& name, std::istream& in);

} // namespace dlrate::report
