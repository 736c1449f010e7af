// Response heads as lines: the declared length is -1 or more, gzip bodies have no declared
// length, and bodiless statuses declare none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dlrate::ResponseHead head;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        auto step = head.addLine(text.substr(at, end - at) + "\r\n");
        at = end + 1;
        if (step == dlrate::ResponseHead::Step::Failed) {
            if (head.failure().empty()) abort();
            return 0;
        }
        if (step == dlrate::ResponseHead::Step::FinalDone) {
            if (head.declaredLength() < -1) abort();
            if (head.gzipBody() && head.declaredLength() != -1) abort();
            if ((head.status() == 204 || head.status() == 304) && head.declaredLength() != 0)
                abort();
            return 0;
        }
    }
    return 0;
}
