// orv-simulator: relays a stream through the module as the host would (see --help).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "simulator/simulator.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// True when `stream` is a console or terminal a person watches. On Windows only a console
// counts: the null device also passes as a character device there.
bool isConsole(std::FILE* stream) {
#if defined(_WIN32)
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    sim::Console console{std::cout, std::cerr};
    console.progress = isConsole(stderr);
    console.inputIsTerminal = isConsole(stdin);
    return sim::runSimulator(args, console);
}
