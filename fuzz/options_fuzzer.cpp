// Fuzz target: any input is a command line of the simulator, its arguments separated by
// zero bytes, read by the simulator's own option parsing. Nothing is opened or written: only
// the parse runs. A refusal is the parser's answer to a bad command line; a crash, a hang,
// a sanitizer report or any other exception is a finding, and so is a command line taken
// for a run although a word of it gives an option an empty value after "=": that value
// must never be filled from the next word.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/options.h"

namespace {

// What the command lines came to, printed when a fuzzer that ran inputs exits. A finding
// aborts before this is printed, so every input it counts was answered.
struct Outcomes {
    unsigned long long inputs = 0;
    unsigned long long refused = 0;
    unsigned long long accepted = 0;
    unsigned long long answered = 0;  // help or the version
    ~Outcomes() {
        if (inputs == 0) return;
        std::printf(
            "orv_fuzz_options: %llu inputs, %llu refused, %llu accepted, %llu answered with "
            "help or the version, 0 findings\n",
            inputs, refused, accepted, answered);
    }
};

Outcomes outcomes;

// The options that take a value, as the help lists them: "  -o,--output FILE   ...".
std::vector<std::string> valueOptions() {
    std::ostringstream help;
    sim::parseOptions({"--help"}, help);
    std::istringstream lines(help.str());
    std::vector<std::string> options;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string left = line.substr(2, line.find("  ", 2) - 2);
        const size_t space = left.find(' ');
        const size_t name = left.find("--");
        if (space != std::string::npos && name < space)
            options.push_back(left.substr(name, space - name));
    }
    return options;
}

// True when a word before "--" is an option with a value, and nothing after its "=".
bool givesAnEmptyValue(const std::vector<std::string>& args) {
    static const std::vector<std::string> options = valueOptions();
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        for (const std::string& option : options) {
            if (arg == option + "=") return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    if (size == 0) args.clear();
    ++outcomes.inputs;
    std::ostringstream help;
    try {
        const std::optional<sim::Options> options = sim::parseOptions(args, help);
        ++(options && !options->version ? outcomes.accepted : outcomes.answered);
        if (!options && help.str().empty()) {
            std::fprintf(stderr, "orv_fuzz_options: FINDING: no options and no help\n");
            std::abort();
        }
        if (options && !options->version && givesAnEmptyValue(args)) {
            std::fprintf(stderr, "orv_fuzz_options: FINDING: an empty value after = was filled\n");
            std::abort();
        }
    } catch (const sim::UsageError& e) {
        if (*e.what() == '\0') {
            std::fprintf(stderr, "orv_fuzz_options: FINDING: a refusal without a reason\n");
            std::abort();
        }
        ++outcomes.refused;
    }
    return 0;
}
