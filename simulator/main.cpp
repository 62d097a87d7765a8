// orv-simulator: relays a stream through the module as the host would (see --help).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "simulator/simulator.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <streambuf>

#include "simulator/system_file.h"
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
// True when `stream` is a console a person watches. Only a console counts: the null device
// also passes as a character device.
bool isConsole(std::FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode) != 0;
}

// The program's UTF-8 text shown on a console through the wide-character call, whatever
// the console's code page; a sequence split between two writes waits for its end.
class ConsoleText final : public std::streambuf {
public:
    explicit ConsoleText(HANDLE console) : console_(console) {}

private:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            pending_ += static_cast<char>(c);
            if (c == '\n') show();
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize size) override {
        pending_.append(text, static_cast<size_t>(size));
        show();
        return size;
    }

    int sync() override {
        show();
        return 0;
    }

    void show() {
        // Up to the last whole UTF-8 sequence: a lead byte whose continuation bytes have
        // not all come waits.
        size_t end = pending_.size();
        size_t continuations = 0;
        while (continuations < 3 && continuations < end &&
               (static_cast<unsigned char>(pending_[end - 1 - continuations]) & 0xC0) == 0x80) {
            ++continuations;
        }
        if (continuations < end) {
            const auto lead = static_cast<unsigned char>(pending_[end - 1 - continuations]);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (length > continuations + 1) end -= continuations + 1;
        }
        const std::wstring wide = sim::widened(pending_.substr(0, end));
        DWORD written = 0;
        if (!wide.empty())
            WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written,
                          nullptr);
        pending_.erase(0, end);
    }

    HANDLE console_;
    std::string pending_;
};
#else
bool isConsole(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
#endif

int simulate(const std::vector<std::string>& args) {
#if defined(_WIN32)
    // Lines go to a console as wide characters, elsewhere as UTF-8 bytes.
    ConsoleText outText(GetStdHandle(STD_OUTPUT_HANDLE));
    ConsoleText errText(GetStdHandle(STD_ERROR_HANDLE));
    std::streambuf* const outBefore = isConsole(stdout) ? std::cout.rdbuf(&outText) : nullptr;
    std::streambuf* const errBefore = isConsole(stderr) ? std::cerr.rdbuf(&errText) : nullptr;
#endif
    sim::Console console{std::cout, std::cerr};
    console.progress = isConsole(stderr);
    console.inputIsTerminal = isConsole(stdin);
    const int status = sim::runSimulator(args, console);
    std::cout.flush();
    std::cerr.flush();
#if defined(_WIN32)
    if (outBefore != nullptr) std::cout.rdbuf(outBefore);
    if (errBefore != nullptr) std::cerr.rdbuf(errBefore);
#endif
    return status;
}

}  // namespace

#if defined(_WIN32)
// The command line as the system holds it, in UTF-16, taken into UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(sim::narrowed(argv[i]));
    return simulate(args);
}
#else
int main(int argc, char** argv) {
    return simulate(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
