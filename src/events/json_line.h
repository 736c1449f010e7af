#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lines/event_schema.h"

namespace dlrate {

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
