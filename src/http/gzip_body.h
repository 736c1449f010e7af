#pragma once

#include <cstddef>
#include <string_view>
#include <zlib.h>

#include "http/pieces.h"

namespace dlrate {

// Decodes a gzip-encoded body as it streams in. Several gzip members in a row are one body;
// anything else after a member (garbage, padding) is corrupt data.
class GzipBody {
public:
    static constexpr size_t pieceSize = dlrate::pieceSize;

    GzipBody();
    ~GzipBody();
    GzipBody(const GzipBody&) = delete;
    GzipBody& operator=(const GzipBody&) = delete;

    // Inflates `in`, handing every decoded run (1 to pieceSize bytes) to `sink`. Returns false on
    // corrupt data; the body is then broken and must not be fed again.
    template <typename Sink> bool feed(std::string_view in, Sink&& sink);

    // Whether the body may end here: at the end of a member, or before any byte came.
    bool complete() const { return memberEnded_ || !started_; }

private:
    bool resetForNextMember();

    z_stream z_{};
    bool ready_ = false;
    bool started_ = false;
    bool memberEnded_ = false;
    // Decoded bytes are counted and dropped as soon as they come out, so every body on a thread
    // can decode into the same buffer; a large one lets zlib run its fast loop longer per call.
    static thread_local unsigned char decoded_[8 * pieceSize];
};

template <typename Sink> bool GzipBody::feed(std::string_view in, Sink&& sink) {
    if (!ready_) return false;
    if (in.empty()) return true;
    started_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    for (;;) {
        if (memberEnded_) {
            if (z_.avail_in == 0) return true;
            if (!resetForNextMember()) return false;
        }
        z_.next_out = decoded_;
        z_.avail_out = sizeof decoded_;
        int rc = inflate(&z_, Z_NO_FLUSH);
        size_t produced = sizeof decoded_ - z_.avail_out;
        forEachPiece(std::string_view(reinterpret_cast<const char*>(decoded_), produced), sink);
        if (rc == Z_STREAM_END) {
            memberEnded_ = true;
            continue;
        }
        if (rc == Z_BUF_ERROR) return true; // wants more input
        if (rc != Z_OK) return false;
        if (z_.avail_in == 0 && z_.avail_out != 0) return true;
    }
}

} // namespace dlrate
