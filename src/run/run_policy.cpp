#include "run/run_policy.h"

#include "lines/line_forms.h"
#include "support/fatal.h"

namespace dlrate {

RunPolicy::RunPolicy(Console& console, int64_t transfers) : console_(console) {
    wg_.add(transfers);
}

void RunPolicy::transferEnded(TransferOutcome outcome) noexcept {
    using Ending = TransferOutcome::Ending;
    switch (outcome.ending) {
    case Ending::Completed: break; // its final line is already out
    case Ending::FailedBeforeHead: fatalStop(outcome.error);
    case Ending::BodyFailed:
    case Ending::NotParsed:
        // The error's own text is not shown: the line names the URL only.
        try {
            console_.writeLine(errorForLine(outcome.shownURL));
        } catch (...) {
            fatalStop("out of memory");
        }
        break;
    }
    wg_.done();
}

void RunPolicy::waitForAll() { wg_.wait(); }

} // namespace dlrate
