#pragma once

#include <string>

namespace dlrate {

// "dlrate VERSION" and, on a second line, the libcurl, TLS library and nghttp2 versions this
// process runs with (not the ones it was built against).
std::string versionText();

} // namespace dlrate
