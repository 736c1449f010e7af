#pragma once

#include <string>
#include <string_view>

namespace dlrate {

// "%XX" with upper-case hex digits.
inline void appendPercentEscape(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

// `s` with every byte for which `mustEscape(byte)` holds written as "%XX".
template <typename Predicate>
std::string percentEncode(std::string_view s, Predicate&& mustEscape) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (mustEscape(c))
            appendPercentEscape(out, c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace dlrate
