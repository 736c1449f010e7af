#pragma once

#include <string_view>

namespace dlrate {

// Writes all of `text` to `fd`, going on after short writes and signals. False when a write
// fails; what was written until then stays written.
bool writeFully(int fd, std::string_view text);

} // namespace dlrate
