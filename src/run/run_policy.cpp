#include "run/run_policy.h"

#include "lines/line_forms.h"
#include "support/fatal.h"

namespace dlrate {

RunPolicy::RunPolicy(Console& console, int64_t transfers, Rules rules)
    : console_(console), rules_(rules) {
    wg_.add(transfers);
}

void RunPolicy::transferEnded(TransferOutcome outcome) noexcept {
    using Ending = TransferOutcome::Ending;
    if (outcome.ending == Ending::FailedBeforeHead && !rules_.keepGoing) fatalStop(outcome.error);
    if (outcome.ending != Ending::Completed) {
        // The error's own text is not shown: the line names the URL only. A completed
        // transfer's final line is already out.
        failed_++;
        try {
            console_.writeLine(errorForLine(outcome.shownURL));
        } catch (...) {
            fatalStop("out of memory");
        }
    }
    wg_.done();
}

void RunPolicy::waitForAll() { wg_.wait(); }

int RunPolicy::exitStatus() const {
    bool tell = rules_.keepGoing || rules_.strictStatus;
    return tell && failed_.load() > 0 ? 3 : 0;
}

} // namespace dlrate
