#pragma once

#include <string>
#include <string_view>

namespace dlrate {

// "YYYY/MM/DD HH:MM:SS " for the given seconds since the epoch, in the local time zone.
std::string fatalPrefix(long long epochSeconds);

// The one way the program gives up: one line on standard error with the local date and time in
// front, then exit status 1 at once. Nothing is cleaned up and no other thread is waited for, so
// an unfinished CPU profile stays empty and transfers in flight are cut off.
[[noreturn]] void fatalStop(std::string_view message) noexcept;

} // namespace dlrate
