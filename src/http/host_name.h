#pragma once

#include <string>

#include "support/result.h"

namespace dlrate {

// The ASCII form of a host name (IDNA); ASCII names come back unchanged, letter case included.
// A name whose ASCII form is empty or holds anything but letters, digits, '-', '.' and '_' is
// refused: compatibility mapping can turn characters into spaces or punctuation.
Result<std::string> asciiHostname(const std::string& host);

} // namespace dlrate
