#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dlrate {

// "2026-12-15T19:20:01.123456789Z": nanoseconds since the epoch as UTC wall-clock time.
// Years 0000 to 9999 (four digits).
std::string rfc3339(int64_t epochNanoseconds);
void appendRfc3339(std::string& out, int64_t epochNanoseconds);

// Appends `raw` to `out` as the body of a JSON string (no quotes). Text that came from the run
// (URLs, errors, names) may be any bytes, so it is first put in its escaped form (escapedText):
// the JSON string is then always valid UTF-8, and unescapedText reads it back to the exact bytes.
void appendJsonText(std::string& out, std::string_view raw);

// Builds one event line: a JSON object whose first members are "ts" and "event", members added
// in the order of the calls, ended by a line feed. Nothing is checked: the caller adds each key
// once.
class JsonLine {
public:
    JsonLine(int64_t epochNanoseconds, std::string_view event);

    JsonLine& number(std::string_view key, int64_t value);
    JsonLine& unsignedNumber(std::string_view key, uint64_t value);
    JsonLine& flag(std::string_view key, bool value);
    JsonLine& text(std::string_view key, std::string_view value);
    JsonLine& texts(std::string_view key, const std::vector<std::string>& values);
    // Opens a nested object under `key`; its members follow until close().
    JsonLine& open(std::string_view key);
    JsonLine& close();

    // The whole line, "}\n" included.
    std::string done();

private:
    void key(std::string_view name);

    std::string line_;
    bool first_ = true; // no member yet in the innermost open object
};

} // namespace dlrate
