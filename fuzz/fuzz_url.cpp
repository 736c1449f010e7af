// URL rules: whatever the argument, nothing unsafe reaches the request line, the Host header or
// libcurl's connection URL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/request.h"
#include "http/url.h"

namespace {

void require(bool ok) {
    if (!ok) abort();
}

bool clean(const std::string& s) {
    for (unsigned char c : s)
        if (c <= ' ' || c >= 0x7F) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    std::string shown = dlrate::redactPassword(raw);
    auto url = dlrate::parseURL(raw);
    if (!url) {
        require(url.error().text.rfind("parse \"", 0) == 0);
        return 0;
    }
    if (url->hasPassword && !url->password.empty())
        require(shown.find(":xxxxx@") != std::string::npos);
    auto form = dlrate::buildRequestForm(*url);
    if (!form) return 0;
    require(!form->target.empty() && clean(form->target));
    require(form->target[0] == '/' || form->target[0] == '*');
    require(clean(form->hostHeader) && !form->hostHeader.empty());
    require(clean(form->connectURL));
    return 0;
}
