/*
 * Formats a run's counters as one status text and derives the rate and remaining time such a text
 * shows. Byte counts sampled over time go into a sliding window, whose two ends give bits per
 * second and the span between them, the pair LiveFigures has fields for. The window takes no lock,
 * so concurrent callers must provide their own.
 */
#include "run/live_line.h"

#include <algorithm>
#include <cstdio>

#include "lines/notation.h"

namespace dlrate {

std::string formatBitRate(uint64_t bitsPerSecond) {
    static constexpr const char* units[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"};
    double value = static_cast<double>(bitsPerSecond);
    size_t unit = 0;
    // From 999.5 up, "%.0f" would print 1000, so 999600 bit/s moves on past 999.6 kbit/s to 1.00
    // Mbit/s. The largest unit is not divided further.
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000;
        unit++;
    }
    char buf[32];
    if (unit == 0)
        snprintf(buf, sizeof buf, "%llu %s", static_cast<unsigned long long>(bitsPerSecond),
                 units[0]);
    else
        snprintf(buf, sizeof buf,
                 value < 9.995   ? "%.2f %s"
                 : value < 99.95 ? "%.1f %s"
                                 : "%.0f %s",
                 value, units[unit]);
    return buf;
}

std::optional<std::chrono::nanoseconds> timeLeft(int64_t bytesLeft, uint64_t bitsPerSecond) {
    if (bitsPerSecond == 0) return std::nullopt;
    if (bytesLeft <= 0) return std::chrono::nanoseconds(0);
    constexpr double longest = 100.0 * 24 * 3600; // beyond a hundred days it says nothing more
    // Capping before the casts below also keeps the value within the range of whole seconds and
    // nanoseconds.
    double seconds =
        std::min(static_cast<double>(bytesLeft) * 8 / static_cast<double>(bitsPerSecond), longest);
    auto whole = static_cast<int64_t>(seconds);
    // The cast truncates, so a fraction adds one: 1000 bytes at 3000 bit/s take 2.67 s, given as 3
    // s.
    if (static_cast<double>(whole) < seconds) whole++;
    return std::chrono::seconds(whole);
}

std::string liveText(const LiveFigures& f) {
    std::string text = std::to_string(f.done) + " done, " + std::to_string(f.failed) + " failed, " +
                       std::to_string(f.running) + " running of " + std::to_string(f.total) +
                       " | " + std::to_string(f.bytes) + " B";
    if (f.bytes >= 10) text += " (" + formatBytes(static_cast<uint64_t>(f.bytes)) + ")";
    text += " | ";
    if (f.rateBps) {
        // The span in whole milliseconds: enough to say which window the rate is over.
        auto span = std::chrono::duration_cast<std::chrono::milliseconds>(f.rateOver);
        text += formatBitRate(*f.rateBps) + " over " +
                formatDuration(std::chrono::nanoseconds(span).count());
    } else {
        text += "rate unknown";
    }
    if (f.eta) text += " | ETA " + formatDuration(f.eta->count());
    return text;
}

// Samples must come in time order. With a 5 s span and one sample a second, the one at 6 s drops
// the one at 0 s, because the one at 1 s now reaches back far enough. Two samples stay even when
// they lie further apart than the span.
void RateWindow::sample(Clock::time_point at, int64_t bytes) {
    samples_.emplace_back(at, bytes);
    // Keep the newest sample at or before the span's start: the rate spans the whole window.
    while (samples_.size() > 2 && at - samples_[1].first >= span_) samples_.pop_front();
}

std::optional<std::pair<uint64_t, std::chrono::nanoseconds>> RateWindow::rate() const {
    if (samples_.size() < 2) return std::nullopt;
    const auto& [from, fromBytes] = samples_.front();
    const auto& [to, toBytes] = samples_.back();
    auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
    if (span.count() <= 0) return std::nullopt;
    return std::make_pair(bitsPerSecond(toBytes - fromBytes, span.count()), span);
}

} // namespace dlrate
