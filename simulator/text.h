// Wording shared by the simulator's messages: counts with their unit, stream times, and
// text from outside (file names, timeline entries) made safe to show on one line.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// "1 byte", "2 bytes".
std::string counted(uint64_t count, const char* unit);

// Seconds with three decimals and the unit, e.g. "1.500 s".
std::string formatSeconds(double seconds);

// `text` with what would not show as itself on a line written as an escape: control
// characters as \t, \r, \n or \xHH, a byte-order mark or other invisible format character
// as \u{FEFF}, bytes that are no UTF-8 as \xHH. Printable text, non-ASCII included, stays.
std::string escapedForLine(const std::string& text);

}  // namespace sim
