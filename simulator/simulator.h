// The host simulator's command: reads a stream (or makes the test signal), relays it through
// the module as the host would, and writes the transmit stream, a level plot and a summary.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

namespace sim {

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // bad input, module refused or faulty, output not written
constexpr int kExitUsage = 2;   // bad command line, or an output that names an input

// Where the command talks and what "-" stands for.
struct Console {
    std::ostream& out;           // the host's output and the summary (standard error instead while
                                 // standard output carries a stream or the plot)
    std::ostream& err;           // errors, warnings, notes and the progress bar
    std::FILE* input = stdin;    // INPUT "-" and --timeline -
    std::FILE* output = stdout;  // -o - and --plot -
    bool progress = false;       // `err` is a console: show a progress bar on long runs
    bool inputIsTerminal = false;  // `input` is a terminal, not a stream
};

// Runs the command with `args` (without the program name). Returns the exit status; on
// failure no output file of this run is left behind, except the outputs of a run whose
// module mishandled buffers, which stay for inspection.
int runSimulator(const std::vector<std::string>& args, const Console& console);

// The simulator's version, as --version prints it.
const char* simulatorVersion();

}  // namespace sim
