#pragma once

#include <string>

#include "transfer/outcome.h"

namespace dlrate {

// Why a transfer failed, as one message naming it: "index N URL: reason", where the reason is
// the text its end event records; a certificate the run does not trust adds how to trust more.
// The caller puts the time stamp of a fatal stop in front.
std::string failureReason(const TransferOutcome& outcome);

} // namespace dlrate
