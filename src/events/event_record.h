#pragma once

#include <cstdint>
#include <string_view>

#include "events/event_log.h"
#include "events/events.h"
#include "transfer/transfer_observer.h"

namespace dlrate {

// The run's record in its events file: what the transfers report, and the run's finish, each
// written as its event the moment it is told. A run without -events has a record with no file,
// which writes nothing and tells the transfers not to gather what only a record needs. Out of
// memory for a line loses that line alone: the measurement goes on.
class EventRecord final : public TransferObserver {
public:
    // `log`: the run's events file; null for none.
    explicit EventRecord(EventLog* log) : log_(log) {}

    bool keepsRecord() const noexcept override { return log_ != nullptr; }

    void started(int64_t index, std::string_view shownURL) noexcept override;
    void resolved(int64_t index, const LookupAnswer& answer) noexcept override;
    void connected(int64_t index, const Connection& connection) noexcept override;
    void redirected(int64_t index, const RedirectFacts& redirect) noexcept override;
    void headCame(int64_t index, const HeadFacts& head) noexcept override;
    void progressed(int64_t index, int64_t second, int64_t bytes) noexcept override;
    void ended(const EndFacts& end) noexcept override;

    // Writes the finish event, the file's last line: nothing is written after it.
    void finished(const FinishFacts& finish) const noexcept;

private:
    // Writes the line `build` makes from the time stamp of now.
    template <typename Build> void write(Build build) const noexcept;

    EventLog* log_;
};

} // namespace dlrate
