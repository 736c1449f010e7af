#include "http/gzip_body.h"

namespace dlrate {

thread_local unsigned char GzipBody::decoded_[8 * GzipBody::pieceSize];

GzipBody::GzipBody() {
    // 16 + window bits: gzip framing only, no zlib or raw deflate.
    ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
}

GzipBody::~GzipBody() {
    if (ready_) inflateEnd(&z_);
}

bool GzipBody::resetForNextMember() {
    memberEnded_ = false;
    return inflateReset(&z_) == Z_OK;
}

} // namespace dlrate
