#pragma once

#include <gtest/gtest.h>
#include <string>

// A captured run whose URLs and name hold what would drive a terminal or break a format: an OSC
// and a CSI sequence, Latin-1 that is not UTF-8, C1 controls, a bare CR and markup. Every report
// format must show it printable, as its escaped form.
namespace dlrate::report::fixtures {

inline constexpr char hostileCapture[] =
    "Spawning download of  http://h/\x1b]0;owned\x07 index 1\n"
    "Spawning download of  http://h/caf\xe9 index 2\n"
    "Spawning download of  http://h/\xc2\x9b"
    "31m\r<b>&\"' index 3\n"
    "1 ; 1 ; 1.0 MB ; unknown ; 8192 ; http://h/\x1b]0;owned\x07\n"
    "time = 1.5s size = 2000000 for  http://h/\x1b]0;owned\x07 index 1 "
    "bps:  10666666\n"
    "error for  http://h/caf\xe9\n";

inline constexpr char hostileRunName[] = "runs/\x1b[31ma\x9b,\"x\"";

inline void expectPrintableAscii(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        auto c = static_cast<unsigned char>(text[i]);
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f))
            << "byte " << int(c) << " at " << i << " of:\n"
            << text;
    }
}

} // namespace dlrate::report::fixtures
