// Proxy choice: four lines (HTTP proxy, HTTPS proxy, exceptions, target URL). Whatever the
// environment holds, the choice is one of the accepted proxy kinds or none.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/planned_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string fields[4];
    int f = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n' && f < 3)
            f++;
        else
            fields[f].push_back(static_cast<char>(data[i]));
    }
    dlrate::ProxyEnvironment env{fields[0], fields[1], fields[2], (size & 1) != 0};
    dlrate::ProxySelector selector(env);
    auto target = dlrate::parseURL(fields[3]);
    if (!target) return 0;
    auto plan = dlrate::planRequest(*target, selector);
    if (!plan || !plan->proxy) return 0;
    std::string url = plan->proxy->curlURL();
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0 &&
        url.rfind("socks5h://", 0) != 0)
        abort();
    if (plan->proxy->port.empty()) abort();
    return 0;
}
