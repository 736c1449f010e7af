// The -input reader: whatever the file holds, each URL it yields is one line of it up to its
// comment, in order, non-empty, without the blanks around it, never a comment and never holding
// one (a "#" after a blank).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/url_list.h"

namespace {

void require(bool ok) {
    if (!ok) abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> urls;
    dlrate::appendURLText(text, urls);
    size_t from = 0;
    for (const std::string& url : urls) {
        require(!url.empty() && url[0] != '#');
        require(!blank(url.front()) && !blank(url.back()));
        require(url.find('\n') == std::string::npos);
        require(url.find(" #") == std::string::npos && url.find("\t#") == std::string::npos);
        size_t at = text.find(url, from);
        require(at != std::string_view::npos);
        from = at + url.size();
    }
    return 0;
}
