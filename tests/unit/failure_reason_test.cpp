/*
 * Checks the exact line failureReason makes of a failed TransferOutcome. Each row fills an outcome
 * that ended before a head arrived, and the whole text is compared, so a change of wording or
 * punctuation shows up here.
 */
#include <gtest/gtest.h>
#include <string>

#include "run/failure_reason.h"

namespace dlrate {
namespace {

TEST(FailureReason, NamesTheTransferAndOnlyHintsForUntrustedPeers) {
    struct Row {
        // Counted from zero, while the text counts from one: 41 is reported as "index 42".
        int64_t index;
        const char* url;
        const char* error;
        // Copied to untrustedPeer. The one row that sets it is also the one whose text ends in the
        // -cacert hint; the others must end with the error itself.
        bool untrusted;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {0, "http://h/a", "HTTP status 404", false, "index 1 http://h/a: HTTP status 404"},
        {41, "https://u:xxxxx@h/b", "stalled: no body data for 3s", false,
         "index 42 https://u:xxxxx@h/b: stalled: no body data for 3s"},
        {2, "https://h/c", "SSL certificate problem: unable to get local issuer certificate", true,
         "index 3 https://h/c: SSL certificate problem: unable to get local issuer certificate "
         "(trust more CAs with -cacert FILE; SSL_CERT_FILE, when set, replaces the system's)"},
        // An argument that is no URL at all is named as given.
        {3, "ht tp://x", "parse \"ht tp://x\": first path segment in URL cannot contain colon", false,
         "index 4 ht tp://x: parse \"ht tp://x\": first path segment in URL cannot contain colon"},
    };
    // clang-format on
    for (const Row& row : rows) {
        TransferOutcome outcome;
        outcome.ending = TransferOutcome::Ending::FailedBeforeHead;
        outcome.index = row.index;
        outcome.shownURL = row.url;
        outcome.error = row.error;
        outcome.untrustedPeer = row.untrusted;
        EXPECT_EQ(failureReason(outcome), row.text);
    }
}

} // namespace
} // namespace dlrate
