/*
 * Checks how a response head is parsed from lines handed over one at a time. Each test builds a
 * ResponseHead, passes lines through feed() until the step is something other than More, then
 * reads the accessors or the failure text. One object takes a whole exchange, interim 1xx heads
 * included, so its state carries over from head to head, and cases that must not affect each other
 * need an object each. The tables cover the accepted heads and the refused ones, and the last two
 * tests probe the limits on interim heads and on total size.
 */
#include <gtest/gtest.h>

#include "http/response_head.h"

namespace dlrate {
namespace {

using Step = ResponseHead::Step;

// Feeds the lines of `head` (each ending in CRLF) and returns the last step.
Step feed(ResponseHead& head, std::initializer_list<std::string_view> lines) {
    Step last = Step::More;
    for (std::string_view line : lines) {
        // The CRLF is added here, so an empty string in a list is the blank line that ends a head.
        last = head.addLine(std::string(line) + "\r\n");
        // Stopping early means a refused head may fail at its bad line or only at the blank line;
        // the tables need not say which.
        if (last != Step::More) break;
    }
    return last;
}

// The initializer lists only refer to their backing arrays, which live as long as the table that
// is brace-initialised with them; a row copied out must not outlive that table.
struct LengthRow {
    const char* name;
    std::initializer_list<std::string_view> lines;
    int64_t declared;
    bool gzip;
};

// A declared length of -1 means unknown. Chunked coding overrides a Content-Length of 9 and gives
// -1, while a 204 that claims 10 still gives 0. With gzip the field counts compressed bytes, so 50
// becomes -1, but a length of 0 leaves nothing to unpack and gzip is false. The HTTP/1.1 rows
// match the coding in any case, the HTTP/2 rows only in lower case.
TEST(ResponseHead, DeclaredLengthAndEncoding) {
    // One row per line reads as a table.
    // clang-format off
    const LengthRow rows[] = {
        {"length", {"HTTP/1.1 200 OK", "Content-Length: 1234", ""}, 1234, false},
        {"spaces", {"HTTP/1.1 200 OK", "content-length:   7  ", ""}, 7, false},
        {"same twice", {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 5", ""}, 5, false},
        {"none", {"HTTP/1.1 200 OK", ""}, -1, false},
        {"chunked", {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Length: 9", ""}, -1, false},
        {"204", {"HTTP/1.1 204 No Content", "Content-Length: 10", ""}, 0, false},
        {"304", {"HTTP/1.1 304 Not Modified", ""}, 0, false},
        {"gzip", {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 50", ""}, -1, true},
        {"GZip any case", {"HTTP/1.1 200 OK", "Content-Encoding: GZip", ""}, -1, true},
        {"gzip empty", {"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Length: 0", ""}, 0, false},
        {"gzip 204", {"HTTP/1.1 204 No Content", "Content-Encoding: gzip", ""}, 0, false},
        {"first encoding wins", {"HTTP/1.1 200 OK", "Content-Encoding: br", "Content-Encoding: gzip", "Content-Length: 3", ""}, 3, false},
        {"deflate untouched", {"HTTP/1.1 200 OK", "Content-Encoding: deflate", "Content-Length: 3", ""}, 3, false},
        {"h2 gzip exact", {"HTTP/2 200", "content-encoding: gzip", ""}, -1, true},
        {"h2 GZIP not ours", {"HTTP/2 200", "content-encoding: GZIP", "content-length: 4", ""}, 4, false},
        {"h2 no length", {"HTTP/2 200", ""}, -1, false},
        {"after 1xx", {"HTTP/1.1 100 Continue", "", "HTTP/1.1 103 Early Hints", "Content-Length: 99", "", "HTTP/1.1 404 Not Found", "Content-Length: 2", ""}, 2, false},
        {"largest", {"HTTP/1.1 200 OK", "Content-Length: 9223372036854775807", ""}, INT64_MAX, false},
    };
    // clang-format on
    for (const auto& row : rows) {
        ResponseHead head;
        // The length and the encoding are read only once the final head is complete. A failed
        // ASSERT leaves the whole test, so later rows do not run.
        ASSERT_EQ(feed(head, row.lines), Step::FinalDone) << row.name << ": " << head.failure();
        EXPECT_EQ(head.declaredLength(), row.declared) << row.name;
        EXPECT_EQ(head.gzipBody(), row.gzip) << row.name;
    }
}

// Null and "" are different answers: a bare "Location:" is present but empty, a head without the
// field has none.
struct LocationRow {
    std::initializer_list<std::string_view> lines;
    const char* want; // null: none
};

TEST(ResponseHead, LocationOfTheFinalHead) {
    // The first Location of the final head, blanks trimmed; none from an interim head.
    // clang-format off
    const LocationRow rows[] = {
        {{"HTTP/1.1 301 Moved", "Location:  /next?a=1 ", ""}, "/next?a=1"},
        {{"HTTP/1.1 302 Found", "location: /a", "Location: /b", ""}, "/a"},
        {{"HTTP/1.1 302 Found", "Location:", ""}, ""},
        {{"HTTP/1.1 302 Found", ""}, nullptr},
        {{"HTTP/1.1 103 Early Hints", "Location: /hint", "", "HTTP/1.1 307 Temporary", ""}, nullptr},
        {{"HTTP/2 308", "location: https://b.test/x", ""}, "https://b.test/x"},
    };
    // clang-format on
    for (const auto& [lines, want] : rows) {
        ResponseHead head;
        ASSERT_EQ(feed(head, lines), Step::FinalDone);
        const std::string* got = head.location();
        // Null is handled first because a std::string must not be compared with a null char
        // pointer.
        if (want == nullptr) {
            EXPECT_EQ(got, nullptr) << *lines.begin();
        } else {
            ASSERT_NE(got, nullptr) << want;
            EXPECT_EQ(*got, want);
        }
    }
}

struct FailRow {
    const char* name;
    std::initializer_list<std::string_view> lines;
    const char* failure;
};

// The number 9223372036854775808 is one above INT64_MAX, which the table of accepted lengths
// takes. Five interim heads pass, and the sixth is refused.
TEST(ResponseHead, RefusedHeads) {
    // One row per line reads as a table.
    // clang-format off
    const FailRow rows[] = {
        {"two lengths", {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6", ""},
         "http: message cannot contain multiple Content-Length headers; got [\"5\" \"6\"]"},
        {"not a number", {"HTTP/1.1 200 OK", "Content-Length: 12abc", ""}, "bad Content-Length \"12abc\""},
        {"negative", {"HTTP/1.1 200 OK", "Content-Length: -1", ""}, "bad Content-Length \"-1\""},
        {"too large", {"HTTP/1.1 200 OK", "Content-Length: 9223372036854775808", ""},
         "bad Content-Length \"9223372036854775808\""},
        {"empty", {"HTTP/1.1 200 OK", "Content-Length:", ""}, "invalid empty Content-Length \"\""},
        {"six 1xx",
         {"HTTP/1.1 100 Continue", "", "HTTP/1.1 102 Processing", "", "HTTP/1.1 103 Early Hints", "",
          "HTTP/1.1 100 Continue", "", "HTTP/1.1 100 Continue", "", "HTTP/1.1 100 Continue", ""},
         "net/http: too many 1xx informational responses"},
    };
    // clang-format on
    for (const auto& row : rows) {
        ResponseHead head;
        EXPECT_EQ(feed(head, row.lines), Step::Failed) << row.name;
        EXPECT_EQ(head.failure(), row.failure) << row.name;
    }
}

TEST(ResponseHead, FiveInformationalAnswersAreFine) {
    ResponseHead head;
    // Each round ends with a blank line, yet the step stays More because an interim head does not
    // finish the response.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(feed(head, {"HTTP/1.1 103 Early Hints", "Link: </a>", ""}), Step::More);
    EXPECT_EQ(feed(head, {"HTTP/1.1 200 OK", "Content-Length: 1", ""}), Step::FinalDone);
}

// A field is 10 + 1048576 = 1048586 bytes before its CRLF. Ten of them make 10485860, just over
// the limit of 10485760, while the nine sent after the interim head make only 9437274. The failure
// therefore depends on the interim head's bytes being counted too.
TEST(ResponseHead, SizeLimitCountsEveryHead) {
    ResponseHead head;
    const std::string field = "X-Filler: " + std::string(1 << 20, 'a');
    ASSERT_EQ(feed(head, {"HTTP/1.1 100 Continue", field, ""}), Step::More);
    Step step = Step::More;
    for (int i = 0; i < 9 && step == Step::More; i++) step = feed(head, {field});
    EXPECT_EQ(step, Step::Failed);
    EXPECT_EQ(head.failure(), "net/http: server response headers exceeded 10485760 bytes; aborted");
}

} // namespace
} // namespace dlrate
