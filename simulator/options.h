// The simulator's command line: its options, how each value is read, and the help text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// What the command line asks for. An empty name stands for "not given".
struct Options {
    std::string input;  // empty: the built-in test signal
    std::string output;
    std::string plot;
    std::string plotScale = "linear";
    std::string modulePath;
    std::string timelineFile;
    int32_t channels = 4;
    int64_t latency = 3;
    double rate = 48000.0;
    int64_t rxBlock = 512;
    int64_t txBlock = 512;
    int64_t prime = 3;
    std::string pattern = "rt";
    double duration = 4.0;
    std::vector<std::string> at;  // the --at entries in the order given
    bool quiet = false;
    bool version = false;  // --version: the version is asked for, nothing else is read
    bool channelsGiven = false;
    bool rateGiven = false;
    bool durationGiven = false;
};

// A command line the simulator refuses, with the reason in its own words.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options of the command line `args` (without the program name). Answers --help (also
// /?) on `out` and returns nothing then. Fails with UsageError, one line,
// on anything it cannot take as typed: an unknown option, a word left over, an option
// given twice, an empty value (also after "="), a number out of its range or not in
// decimal. Opens no file.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::ostream& out);

// Folds each timeline entry given as separate words ("--at 1s volume 50") into one
// argument ("--at=1s volume 50"), so that its words are not taken for other arguments.
std::vector<std::string> foldTimelineArguments(const std::vector<std::string>& args);

}  // namespace sim
