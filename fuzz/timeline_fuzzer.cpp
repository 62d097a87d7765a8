// Fuzz target: any input is a timeline file (--timeline FILE), read from memory, and each of
// its lines also an entry given to --at. A file is either refused with one line that names it
// and shows as it is, whatever bytes the file holds, or gives entries that each parse again
// into a call at a time the timeline takes, in the time order of its calls. Anything else
// prints and aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/text.h"
#include "simulator/timeline.h"

namespace {

struct Totals {
    unsigned long long inputs = 0;
    unsigned long long entries = 0;
    unsigned long long refused = 0;
    unsigned long long calls = 0;
    ~Totals() {
        if (inputs == 0) return;
        std::printf(
            "orv_fuzz_timeline: %llu inputs, %llu entries taken, %llu files refused with a "
            "message, %llu single entries taken, 0 violations\n",
            inputs, entries, refused, calls);
    }
};

Totals totals;

[[noreturn]] void violation(const std::string& what) {
    std::fprintf(stderr, "orv_fuzz_timeline: VIOLATION %s\n", what.c_str());
    std::abort();
}

// A message as the command shows it: nothing the line would have to escape.
void checkMessage(const std::string& message, const std::string& start) {
    if (message.rfind(start, 0) != 0 || sim::escapedForLine(message) != message)
        violation("a message that does not begin '" + start +
                  "' or does not show as it is: " + sim::escapedForLine(message));
}

void checkCall(const sim::ScriptCall& call, const std::string& entry) {
    if (!(call.seconds >= 0.0 && call.seconds <= 1.0e6))
        violation("a call at " + std::to_string(call.seconds) + " s from '" +
                  sim::escapedForLine(entry) + "'");
    if (sim::describeCall(call).empty() || sim::shortLabel(call).empty())
        violation("a call without words from '" + sim::escapedForLine(entry) + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ++totals.inputs;
    std::istringstream file(text);
    try {
        const std::vector<std::string> entries = sim::readTimelineFile(file, "plan.txt");
        for (const std::string& entry : entries) {
            if (entry.find_first_of("\r\n#") != std::string::npos)
                violation("an entry holding a line end or a comment: " +
                          sim::escapedForLine(entry));
            checkCall(sim::parseScriptCall(entry), entry);
        }
        const std::vector<sim::ScriptCall> calls = sim::parseTimeline(entries);
        if (calls.size() != entries.size() ||
            !std::is_sorted(calls.begin(), calls.end(),
                            [](const sim::ScriptCall& a, const sim::ScriptCall& b) {
                                return a.seconds < b.seconds;
                            }))
            violation("the timeline's calls out of time order");
        totals.entries += entries.size();
    } catch (const std::invalid_argument& e) {
        checkMessage(e.what(), "plan.txt ");
        ++totals.refused;
    }
    // The whole input as one entry given to --at.
    try {
        checkCall(sim::parseScriptCall(text), text);
        ++totals.calls;
    } catch (const std::invalid_argument& e) {
        checkMessage(e.what(), "cannot parse timeline entry '");
    }
    return 0;
}
