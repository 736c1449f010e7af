/*
 * Feeds on head lines one at a time and keeps only the fields that decide how the body is read or
 * where a redirect goes. A status line clears what the previous head left, field lines fill it in,
 * and a blank line either passes over an informational answer or settles the body length and gzip
 * decoding. The byte and informational counts run on across heads, so a series of small heads
 * still meets the limits. After a failure the reason is kept as text for the caller.
 */
#include "http/response_head.h"

#include "support/ascii.h"
#include "support/quote.h"

namespace dlrate {
namespace {

// A decimal count of at most 2^63 - 1, digits only.
bool parseLength(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (!isDigit(static_cast<unsigned char>(c))) return false;
        // Tests n * 10 + digit against the maximum without computing it, so nothing wraps. With n
        // at 922337203685477580, a next digit of 7 gives exactly 2^63 - 1 and passes, while 8
        // lowers the bound to 922337203685477579 and is refused.
        if (n > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(c - '0')) / 10)
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    out = static_cast<int64_t>(n);
    return true;
}

} // namespace

ResponseHead::Step ResponseHead::addLine(std::string_view line) {
    bytes_ += line.size();
    if (bytes_ > maxHeadBytes)
        return fail("net/http: server response headers exceeded " + std::to_string(maxHeadBytes) +
                    " bytes; aborted");
    if (line.substr(0, 5) == "HTTP/") {
        startHead(line);
        return Step::More;
    }
    if (trimBlanks(line).empty()) {
        // A 101 counts as final, as no further HTTP head follows a protocol switch. Of the other
        // 1xx answers five are let through and the sixth fails.
        if (status_ / 100 == 1 && status_ != 101) {
            if (++informational_ > maxInformational)
                return fail("net/http: too many 1xx informational responses");
            return Step::More;
        }
        return finish();
    }
    addField(line);
    return Step::More;
}

void ResponseHead::startHead(std::string_view statusLine) {
    std::string_view rest = statusLine.substr(5);
    size_t space = rest.find(' ');
    version_ = rest.substr(0, space);
    http2_ = version_ == "2";
    status_ = 0;
    if (space != std::string_view::npos) {
        std::string_view code = rest.substr(space + 1, 3);
        for (char c : code) status_ = c >= '0' && c <= '9' ? status_ * 10 + (c - '0') : 0;
    }
    // Without this reset, a Location or Content-Length in an informational head would be taken for
    // the final answer's.
    chunked_ = false;
    encodingSeen_ = false;
    gzipEncoding_ = false;
    encoding_.clear();
    locationSeen_ = false;
    location_.clear();
    contentLengths_.clear();
}

void ResponseHead::addField(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimBlanks(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "content-length")) {
        // Repeats are all kept, because finish has to compare them once the head is complete.
        contentLengths_.emplace_back(value);
    } else if (equalsIgnoringCase(name, "transfer-encoding")) {
        chunked_ = equalsIgnoringCase(value, "chunked");
    } else if (equalsIgnoringCase(name, "content-encoding") && !encodingSeen_) {
        // Only the first Content-Encoding field decides, and over HTTP/2 the value is exact.
        encodingSeen_ = true;
        encoding_ = value;
        gzipEncoding_ = http2_ ? value == "gzip" : equalsIgnoringCase(value, "gzip");
    } else if (equalsIgnoringCase(name, "location") && !locationSeen_) {
        locationSeen_ = true;
        location_ = value;
    }
}

ResponseHead::Step ResponseHead::finish() {
    for (size_t i = 1; i < contentLengths_.size(); i++) {
        // The values are compared as text: "5" twice is accepted, "5" and "05" are not. This
        // applies even where the length is not used afterwards, as with a chunked body.
        if (contentLengths_[i] != contentLengths_[0]) {
            std::string got = "[";
            for (size_t j = 0; j < contentLengths_.size(); j++)
                got += (j ? " " : "") + quoteText(contentLengths_[j]);
            return fail("http: message cannot contain multiple Content-Length headers; got " + got +
                        "]");
        }
    }
    declaredLength_ = -1; // chunked, delimited by the connection's close, or not declared
    // These statuses have no body whatever the fields say, so a Content-Length here is not even
    // parsed.
    if (status_ / 100 == 1 || status_ == 204 || status_ == 304) {
        declaredLength_ = 0;
    } else if (!chunked_ && !contentLengths_.empty()) {
        if (contentLengths_[0].empty()) return fail("invalid empty Content-Length \"\"");
        if (!parseLength(contentLengths_[0], declaredLength_))
            return fail("bad Content-Length " + quoteText(contentLengths_[0]));
    }
    // We asked for gzip ourselves, so a gzip body is ours to decode; its length is then unknown.
    gzip_ = decodeGzip_ && gzipEncoding_ && declaredLength_ != 0;
    if (gzip_) declaredLength_ = -1;
    return Step::FinalDone;
}

ResponseHead::Step ResponseHead::fail(std::string text) {
    failure_ = std::move(text);
    return Step::Failed;
}

} // namespace dlrate
