// URL rules: whatever the argument, nothing unsafe reaches the request line, the Host header or
// libcurl's connection URL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/planned_request.h"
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

// Nothing that could end or add a line of the output.
bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    static const dlrate::ProxySelector direct(dlrate::ProxyEnvironment{});
    auto url = dlrate::parseURL(raw);
    if (!url) {
        require(url.error().text.rfind("parse \"", 0) == 0);
        require(printable(dlrate::displayUnparsed(raw)));
        return 0;
    }
    require(printable(url->display));
    if (url->hasPassword && !url->password.empty())
        require(url->display.find(":xxxxx@") != std::string::npos);
    auto form = dlrate::planRequest(*url, direct);
    if (!form) return 0;
    require(!form->target.empty() && clean(form->target));
    require(form->target[0] == '/' || form->target[0] == '*');
    require(clean(form->hostHeader) && !form->hostHeader.empty());
    require(clean(form->connectURL));
    return 0;
}
