#include "simulator/decimal.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace sim {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The count of decimal digits at the start of `text`.
size_t digitsAt(std::string_view text) {
    size_t count = 0;
    while (count < text.size() && isDigit(text[count])) ++count;
    return count;
}

}  // namespace

std::optional<int64_t> decimalWhole(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    if (text.empty() || digitsAt(text) != text.size()) return std::nullopt;
    // Accumulated toward the sign, so that the most negative number fits too.
    const int64_t limit =
        negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (char c : text) {
        const int digit = c - '0';
        if (negative ? value < (limit + digit) / 10 : value > (limit - digit) / 10) return limit;
        value = value * 10 + (negative ? -digit : digit);
    }
    return value;
}

std::optional<double> decimalNumber(std::string_view text) {
    size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const size_t whole = digitsAt(text.substr(at));
    at += whole;
    size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        fraction = digitsAt(text.substr(at + 1));
        at += 1 + fraction;
    }
    if (whole + fraction == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '-' || text[exponent] == '+')) ++exponent;
        const size_t digits = digitsAt(text.substr(exponent));
        if (digits == 0) return std::nullopt;
        at = exponent + digits;
    }
    if (at != text.size()) return std::nullopt;
    // Only the form checked above reaches the conversion, which the program makes in the
    // "C" locale: a point is the decimal point.
    const std::string number(text);
    return std::strtod(number.c_str(), nullptr);
}

}  // namespace sim
