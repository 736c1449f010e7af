#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dlrate {

// Reads a response head line by line, as libcurl hands the lines over (informational answers
// included), and decides what the tool needs from it: when the final head ends, the declared body
// length and whether we decode gzip ourselves. It also enforces the limits libcurl does not.
class ResponseHead {
public:
    static constexpr uint64_t maxHeadBytes = 10485760; // all heads of one response together
    static constexpr int maxInformational = 5;

    enum class Step {
        More,      // keep feeding lines
        FinalDone, // the final head has ended; the body follows
        Failed,    // the head is unacceptable; see failure()
    };

    // `decodeGzip`: whether we asked for gzip, and so decode a gzip body ourselves.
    explicit ResponseHead(bool decodeGzip = true) : decodeGzip_(decodeGzip) {}

    Step addLine(std::string_view line);

    // Valid once addLine returned FinalDone.
    int status() const { return status_; }
    // Whether the head being read is a final HTTP/2 one whose fields have all come, though the
    // stream failed before the block's end was passed on. nghttp2 rejects a header block midway
    // (an upper-case name, a connection-specific field: a malformed head) and passes on only the
    // fields before the fault; a block it took whole fails afterwards only when the stream's
    // end contradicts the block's Content-Length, which must then be there.
    bool http2FinalFieldsCame() const {
        return http2_ && status_ >= 200 && !contentLengths_.empty();
    }
    int64_t declaredLength() const { return declaredLength_; }
    bool gzipBody() const { return gzip_; }
    // The final head's HTTP version as its status line names it ("1.0", "1.1", "2") and its
    // first Content-Encoding value (empty when none).
    const std::string& httpVersion() const { return version_; }
    const std::string& contentEncoding() const { return encoding_; }
    // The final head's first Location value, blanks trimmed; null when it has none.
    const std::string* location() const { return locationSeen_ ? &location_ : nullptr; }
    const std::string& failure() const { return failure_; }

private:
    void startHead(std::string_view statusLine);
    void addField(std::string_view line);
    Step finish();
    Step fail(std::string text);

    bool decodeGzip_;
    uint64_t bytes_ = 0;
    int informational_ = 0;
    int status_ = 0;
    bool http2_ = false;
    bool chunked_ = false;
    bool encodingSeen_ = false;
    bool gzipEncoding_ = false;
    std::string version_;
    std::string encoding_;
    bool locationSeen_ = false;
    std::string location_;
    std::vector<std::string> contentLengths_;
    int64_t declaredLength_ = -1;
    bool gzip_ = false;
    std::string failure_;
};

} // namespace dlrate
