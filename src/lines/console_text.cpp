/*
 * Builds one console line from typed operands, each appending its own form to a shared string; an
 * empty list still gives a lone line feed.
 */
#include "lines/console_text.h"

#include "lines/notation.h"

namespace dlrate {

void Operand::appendTo(std::string& out) const {
    switch (kind_) {
    case Kind::Text: out.append(text_); break;
    case Kind::Signed: out.append(std::to_string(signed_)); break;
    case Kind::Unsigned: out.append(std::to_string(unsigned_)); break;
    case Kind::Duration: out.append(formatDuration(signed_)); break;
    }
}

std::string consoleText(std::initializer_list<Operand> operands) {
    std::string line;
    line.reserve(128);
    bool first = true;
    for (const Operand& op : operands) {
        // An empty text operand keeps its separator: "a", "", "b" gives two spaces between the
        // letters.
        if (!first) line.push_back(' ');
        first = false;
        op.appendTo(line);
    }
    line.push_back('\n');
    return line;
}

} // namespace dlrate
