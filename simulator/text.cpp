/*
 * Turns counts, times and arbitrary bytes into text for one line of a message. The escaping walks
 * a string from sequence to sequence: each position is decoded as UTF-8, and the code point
 * decides whether the original bytes or an escape is appended. Bytes that do not decode are shown
 * one by one, so input in any encoding gets through. Nothing is kept between calls.
 */
#include "simulator/text.h"

#include <cstdio>

namespace sim {

namespace {

// The length of the UTF-8 sequence starting at `at` and its code point, or 0 when the
// bytes there are no well-formed sequence.
size_t decodeUtf8(const std::string& text, size_t at, uint32_t& point) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // Checked before the loop below, which reads up to length - 1 bytes past the lead.
    if (length == 0 || at + length > text.size()) return 0;
    // Drops the length marker from the lead byte: for three bytes the mask is 0x0F, so E2 leaves
    // 2.
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Smallest code point that needs each length. C0 80 decodes to 0, below 0x80, and is refused
    // as overlong.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid =
        point >= kSmallest[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    return valid ? length : 0;
}

// Characters that show as nothing: C1 controls, the soft hyphen, zero-width and
// direction marks, line and paragraph separators, the byte-order mark.
bool invisible(uint32_t point) {
    return (point >= 0x80 && point <= 0x9F) || point == 0xAD ||
           (point >= 0x200B && point <= 0x200F) || (point >= 0x2028 && point <= 0x202E) ||
           (point >= 0x2060 && point <= 0x2064) || point == 0xFEFF;
}

}  // namespace

std::string counted(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

std::string formatSeconds(double seconds) {
    // Longer results are cut to fit; 0.25 gives "0.250 s".
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string escapedForLine(const std::string& text) {
    std::string shown;
    char escape[16];
    for (size_t at = 0; at < text.size();) {
        uint32_t point = 0;
        const size_t length = decodeUtf8(text, at, point);
        if (length == 0) {
            // Without the cast to uint8_t a signed char of FF would print as FFFFFFFF.
            std::snprintf(escape, sizeof escape, "\\x%02X",
                          static_cast<unsigned>(static_cast<uint8_t>(text[at])));
            shown += escape;
            // Moves on by one byte only, so a valid character right after a broken one is still
            // recognised.
            ++at;
            continue;
        }
        if (point == '\t' || point == '\r' || point == '\n') {
            shown += point == '\t' ? "\\t" : point == '\r' ? "\\r" : "\\n";
        } else if (point < 0x20 || point == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(point));
            shown += escape;
        } else if (invisible(point)) {
            std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(point));
            shown += escape;
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

}  // namespace sim
