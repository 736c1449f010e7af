/*
 * Builds one JSON object as text in a single growing string. The constructor opens the object and
 * writes its first two members; each later member goes through key(), which decides on the comma
 * from first_, and then appends its value. done() closes the outer object and moves the string
 * out, so it has to be the last call.
 */
#include "events/json_line.h"

#include <charconv>

#include "lines/event_schema.h"

namespace dlrate {
namespace {

void appendNumber(std::string& out, auto value) {
    // The longest 64-bit values take 20 characters, "-9223372036854775808" for one, so the
    // conversion can't run out of room and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

} // namespace

JsonLine::JsonLine(int64_t epochNanoseconds, std::string_view event) {
    line_.reserve(320); // an end event, the longest usual line, without growing
    line_ += '{';
    key(eventKey::ts);
    line_ += '"';
    appendRfc3339(line_, epochNanoseconds);
    line_ += '"';
    text(eventKey::event, event);
}

// The name goes in unescaped, so it must hold no quotes, backslashes or control characters.
void JsonLine::key(std::string_view name) {
    if (!first_) line_ += ',';
    first_ = false;
    line_ += '"';
    line_ += name;
    line_ += "\":";
}

JsonLine& JsonLine::number(std::string_view name, int64_t value) {
    key(name);
    appendNumber(line_, value);
    return *this;
}

JsonLine& JsonLine::unsignedNumber(std::string_view name, uint64_t value) {
    key(name);
    appendNumber(line_, value);
    return *this;
}

JsonLine& JsonLine::flag(std::string_view name, bool value) {
    key(name);
    line_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::text(std::string_view name, std::string_view value) {
    key(name);
    line_ += '"';
    appendJsonText(line_, value);
    line_ += '"';
    return *this;
}

JsonLine& JsonLine::texts(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    line_ += '[';
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0) line_ += ',';
        line_ += '"';
        appendJsonText(line_, values[i]);
        line_ += '"';
    }
    line_ += ']';
    return *this;
}

JsonLine& JsonLine::open(std::string_view name) {
    key(name);
    line_ += '{';
    first_ = true;
    return *this;
}

JsonLine& JsonLine::close() {
    line_ += '}';
    // The enclosing object now has the nested one as a member, even an empty one, so the next key
    // needs a comma.
    first_ = false;
    return *this;
}

std::string JsonLine::done() {
    line_ += "}\n";
    return std::move(line_);
}

} // namespace dlrate
