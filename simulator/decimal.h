// Numbers as users write them on the command line and in a timeline: in decimal, a leading
// zero included ("010" is ten), never octal, hexadecimal or a word such as "inf".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// The whole number `text` writes: an optional sign and decimal digits, nothing else. Nothing
// when `text` is not one; a number beyond int64_t is held at its limit, so that a range check
// refuses it.
std::optional<int64_t> decimalWhole(std::string_view text);

// The number `text` writes in decimal: an optional sign, digits with an optional point and
// fraction, and an optional exponent (48000, 1.5, .5, 1e3). Nothing when `text` is not one;
// a number beyond the range of double is infinite, so that a range check refuses it.
std::optional<double> decimalNumber(std::string_view text);

}  // namespace sim
