#pragma once

#include <cstddef>

namespace dlrate::report {

// writeHtml (writers.h) lists at most this many transfers per run in its table, the slowest:
// the page stays small and quick to open however many transfers a run has.
constexpr size_t htmlTableRows = 200;

} // namespace dlrate::report
