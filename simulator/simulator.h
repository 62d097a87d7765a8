// The host simulator's command: reads a stream (or makes the test signal), relays it through
// the module as the host would, and writes the transmit stream, a level plot and a summary.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace sim {

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // bad input, module refused or faulty, output not written
constexpr int kExitUsage = 2;      // bad command line

// Runs the command with `args` (without the program name), printing the host's output and
// the summary to `out` and errors to `err`; `terminal` enables the progress bar on `err`.
// Returns the exit status; on failure no output file of this run is left behind.
int runSimulator(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal);

// Folds each timeline entry given as separate words ("--at 1s volume 50") into one
// argument ("--at=1s volume 50"), so that its words are not taken for other arguments.
std::vector<std::string> foldTimelineArguments(const std::vector<std::string>& args);

}  // namespace sim
