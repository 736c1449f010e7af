#pragma once

#include <initializer_list>
#include <string_view>

#include "lines/console_text.h"

namespace dlrate {

// The only way the program writes to standard output: the whole line in one write, under the
// stream's lock. The outcome of the write is ignored on purpose: a closed pipe must not stop or
// change a measurement.
void printLine(std::initializer_list<Operand> operands);

// Writes raw text to standard error in one write under that stream's lock (usage, option errors,
// fatal messages).
void writeStderr(std::string_view text);

} // namespace dlrate
