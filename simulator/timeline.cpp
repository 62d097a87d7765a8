#include "simulator/timeline.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "host/relay_rules.h"
#include "simulator/text.h"

namespace sim {

namespace {

// Largest stream position accepted, far beyond any input the simulator reads.
constexpr double kMaxSeconds = 1.0e6;

// The message names the entry with what would not show in it escaped, a NUL byte
// included, so that neither the entry nor the reason after it is cut short.
[[noreturn]] void reject(const std::string& entry, const std::string& why) {
    throw std::invalid_argument(
        escapedForLine("cannot parse timeline entry '" + entry + "': " + why));
}

// The length of the blank at `at` in `text`, 0 when there is none: a blank of ASCII (space,
// tab, form feed, vertical tab, a line end), or a space of Unicode in UTF-8 as editors and
// word processors put it between words (the no-break space, the wide and narrow spaces).
size_t blankAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<uint8_t>(text[at + i]) : uint8_t{0};
    };
    const uint8_t lead = byte(0);
    if (lead == ' ' || (lead >= '\t' && lead <= '\r')) return 1;
    if (lead == 0xC2 && byte(1) == 0xA0) return 2;                     // U+00A0
    if (lead == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (lead == 0xE2 && byte(1) == 0x80 &&
        ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xAF))
        return 3;                                                      // U+2000 to U+200A, U+202F
    if (lead == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (lead == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The words of `text`, apart where blanks stand.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (size_t at = 0; at < text.size();) {
        const size_t blank = blankAt(text, at);
        if (blank == 0) {
            word += text[at++];
            continue;
        }
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
        at += blank;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// The lines of `text`, each ended by a line feed, a carriage return and a line feed, or a
// carriage return alone as some editors save it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// The unit is cut off before the digits are checked, "ms" ahead of "s" because both end in 's':
// 250ms becomes "250" with scale 0.001, so 0.25. A bare unit fails the digit check.
double parseTime(const std::string& entry, const std::string& word) {
    std::string number = word;
    double scale = 1.0;
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
        number.resize(number.size() - 2);
        scale = 0.001;
    } else if (number.size() > 1 && number.back() == 's') {
        number.pop_back();
    }
    // strtod() alone would also take signs, exponents, "inf" and "nan". Digits with at most one
    // point keep the result at zero or more; "1." and ".5" pass.
    const bool plain = !number.empty() &&
                       std::all_of(number.begin(), number.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
                       std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
    if (!plain)
        reject(entry, "'" + word + "' is not a time; write seconds, e.g. 1.5, 1.5s or 250ms");
    const double seconds = std::strtod(number.c_str(), nullptr) * scale;
    if (seconds > kMaxSeconds)
        reject(entry, "the time " + word + " is too far out; the timeline ends at 1000000 s");
    return seconds;
}

int32_t parseInt32(const std::string& entry, const std::string& word) {
    // The lone "-" needs its own test, since all_of() over the empty rest is true. A leading '+'
    // is refused.
    const bool digits = !word.empty() &&
                        std::all_of(word.begin() + (word[0] == '-' ? 1 : 0), word.end(),
                                    [](char c) { return c >= '0' && c <= '9'; }) &&
                        word != "-";
    if (!digits)
        reject(entry,
               "'" + word + "' is not a whole number; the script functions take whole numbers");
    // strtoll() sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number. 2147483648 still fits a long long and is caught by the range test
    // instead.
    errno = 0;
    const long long value = std::strtoll(word.c_str(), nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        reject(entry, "'" + word + "' does not fit a 32-bit number");
    }
    return static_cast<int32_t>(value);
}

}  // namespace

int valueCount(const std::string& word) {
    if (word == "volume") return 1;
    if (word == "mute") return 2;
    return -1;
}

ScriptCall parseScriptCall(const std::string& entry) {
    const std::vector<std::string> parts = wordsOf(entry);
    if (!parts.empty() && valueCount(parts[0]) >= 0) {
        reject(entry, "the time is missing; write the time first, e.g. 1.5s " + parts[0] +
                          (valueCount(parts[0]) == 1 ? " 50" : " 1 0"));
    }
    if (parts.size() < 2)
        reject(entry, "write TIME volume PERCENT or TIME mute MUTE CHANNEL, e.g. 1.5s volume 50");
    const int values = valueCount(parts[1]);
    if (values < 0) {
        reject(entry, "unknown call '" + parts[1] +
                          "'; the calls are volume PERCENT and mute MUTE CHANNEL");
    }
    if (parts.size() != static_cast<size_t>(2 + values)) {
        reject(entry,
               parts[1] + (values == 1 ? " takes one value, PERCENT, e.g. volume 50"
                                       : " takes two values, MUTE and CHANNEL, e.g. mute 1 0"));
    }
    ScriptCall call;
    call.seconds = parseTime(entry, parts[0]);
    call.function = values == 1 ? ScriptCall::Function::SetVolume : ScriptCall::Function::Mute;
    call.first = parseInt32(entry, parts[2]);
    if (values == 2) call.second = parseInt32(entry, parts[3]);
    return call;
}

std::vector<ScriptCall> parseTimeline(const std::vector<std::string>& entries) {
    std::vector<ScriptCall> calls;
    for (const std::string& entry : entries) calls.push_back(parseScriptCall(entry));
    // Only the time is compared, so an unstable sort could swap "1s mute 1 0" and "1s mute 0 0".
    std::stable_sort(calls.begin(), calls.end(), [](const ScriptCall& a, const ScriptCall& b) {
        return a.seconds < b.seconds;
    });
    return calls;
}

std::vector<std::string> readTimelineFile(std::istream& in, const std::string& name) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::invalid_argument("cannot read the timeline file " + name);
    // Editors on Windows begin a UTF-8 file with a byte-order mark; UTF-16 is no text this
    // reader takes.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        throw std::invalid_argument(name + " is UTF-16 text; save the timeline as UTF-8");
    }
    std::vector<std::string> entries;
    int number = 0;
    for (std::string& line : linesOf(text)) {
        ++number;
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.resize(comment);
        if (wordsOf(line).empty()) continue;
        try {
            parseScriptCall(line);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(name + " line " + std::to_string(number) + ": " + e.what());
        }
        entries.push_back(std::move(line));
    }
    return entries;
}

bool ignoredByModule(const ScriptCall& call) {
    // The ranges are left to relay_rules, so a change there needs no second change here.
    if (call.function == ScriptCall::Function::SetVolume)
        return !relay_rules::volumeFactor(call.first);
    return !relay_rules::muteSetting(call.first, call.second);
}

std::string describeCall(const ScriptCall& call) {
    if (call.function == ScriptCall::Function::SetVolume) {
        return "OrvaneRx2TxSetVolume(" + std::to_string(call.first) + ")";
    }
    return "OrvaneRx2TxMute(" + std::to_string(call.first) + ", " + std::to_string(call.second) +
           ")";
}

std::string shortLabel(const ScriptCall& call) {
    if (call.function == ScriptCall::Function::SetVolume)
        return "volume " + std::to_string(call.first);
    return "mute " + std::to_string(call.first) + " " + std::to_string(call.second);
}

}  // namespace sim
