// orv-simulator: relays a stream through the module as the host would (see --help).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "simulator/simulator.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool isTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return sim::runSimulator(args, std::cout, std::cerr, isTerminal(stderr));
}
