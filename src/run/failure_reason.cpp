/*
 * Builds the message from the outcome's 0-based index, so index 0 reads "index 1", with the CA
 * hint after the error.
 */
#include "run/failure_reason.h"

namespace dlrate {

std::string failureReason(const TransferOutcome& outcome) {
    std::string text = "index " + std::to_string(outcome.index + 1) + " " + outcome.shownURL +
                       ": " + outcome.error;
    if (outcome.untrustedPeer)
        text += " (trust more CAs with -cacert FILE; SSL_CERT_FILE, when set, replaces the "
                "system's)";
    return text;
}

} // namespace dlrate
