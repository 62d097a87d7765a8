// The script calls of a simulated run, as the host's test scripts would make them at given
// stream positions: "TIME volume PERCENT" and "TIME mute MUTE CHANNEL".
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace sim {

struct ScriptCall {
    enum class Function { SetVolume, Mute };
    double seconds = 0.0;  // stream position at which the script makes the call
    Function function = Function::SetVolume;
    int32_t first = 0;   // volume: percent; mute: the mute switch
    int32_t second = 0;  // mute: the channel
};

// Parses one timeline entry, e.g. "1.0s volume 50", "2s mute 1 0" or "250ms mute 0 0"
// (a time without unit is in seconds, numbers are decimal, words stand apart by blanks of
// any kind, Unicode's spaces too). Fails with std::invalid_argument, one line naming the
// entry (what would not show escaped) and saying how to write it.
ScriptCall parseScriptCall(const std::string& entry);

// The calls in time order; calls at one time keep the order they were given in.
std::vector<ScriptCall> parseTimeline(const std::vector<std::string>& entries);

// The entries of a timeline file: one entry per line as parseScriptCall takes it, lines
// ending in LF, CRLF or CR alone; lines of blanks and everything from a '#' on are skipped,
// and so is a byte-order mark at the start. Fails with std::invalid_argument naming `name`
// and the line, or saying that the file is UTF-16 text.
std::vector<std::string> readTimelineFile(std::istream& in, const std::string& name);

// True when the module leaves its settings as they are for this call: a volume outside 0
// to 150, or a mute channel outside 0 to 2.
bool ignoredByModule(const ScriptCall& call);

// The call as the script writes it, e.g. "OrvaneRx2TxSetVolume(50)".
std::string describeCall(const ScriptCall& call);

// A short label for plots, e.g. "volume 50" or "mute 1 0".
std::string shortLabel(const ScriptCall& call);

// The number of values that follow the function name: 1 for volume, 2 for mute, -1 when
// `word` names no function.
int valueCount(const std::string& word);

}  // namespace sim
