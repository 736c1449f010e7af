#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dlrate {

// One operand of a console line. Text is printed as it is, integers in decimal, a duration in
// duration notation.
class Operand {
public:
    enum class Kind { Text, Signed, Unsigned, Duration };

    Operand(std::string_view text) : kind_(Kind::Text), text_(text) {}
    Operand(const std::string& text) : kind_(Kind::Text), text_(text) {}
    Operand(const char* text) : kind_(Kind::Text), text_(text) {}
    Operand(int64_t n) : kind_(Kind::Signed), signed_(n) {}
    Operand(uint64_t n) : kind_(Kind::Unsigned), unsigned_(n) {}
    Operand(std::chrono::nanoseconds d) : kind_(Kind::Duration), signed_(d.count()) {}

    void appendTo(std::string& out) const;

private:
    Kind kind_;
    std::string_view text_;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
};

// Renders operands joined by exactly one space and ended by one line feed.
std::string consoleText(std::initializer_list<Operand> operands);

} // namespace dlrate
