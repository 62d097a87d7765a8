// The module's diagnostic lines as the simulator shows them: in UTF-8 whatever the code page
// of the host's text, each on one line.
#include <string>

#include "simulator/tests/test_support.h"

namespace {

using simtest::Ran;
using simtest::simulate;
namespace fs = std::filesystem;

const char kLatencyText[] =
    "TX Stream: Chosen latency (4) is too slow for streaming Rx data directly!";

class ModuleLines : public simtest::ScratchDir {
protected:
    // What the run shows of a copy of the module named `stem` that refuses latency 4.
    Ran runModuleNamed(const std::string& stem) {
        const std::string module = path(stem + standin::ModuleLibrary::fileExtension());
        fs::copy_file(fs::u8path(standin::ModuleLibrary::defaultPath()), fs::u8path(module));
        return simulate(
            {"--module", module, "--latency", "4", "--duration", "0.1", "-o", path("out.wav")});
    }
};

// The name in the code page of the host's text, 1252 under Wine, comes out as UTF-8.
TEST_F(ModuleLines, NameOutsideAsciiInUtf8) {
    const Ran ran = runModuleNamed("Relä Zwei");
    EXPECT_EQ(ran.status, sim::kExitFailed) << ran.err;
    EXPECT_NE(ran.out.find(std::string("\nRelä Zwei: ") + kLatencyText + "\n"), std::string::npos)
        << ran.out;
}

#if !defined(_WIN32)
// A file name may hold control characters here: they are shown escaped, and the line stays
// one line that changes nothing on the terminal.
TEST_F(ModuleLines, ControlCharactersOfANameShownEscaped) {
    const Ran ran = runModuleNamed("two\nlines\x1b[7m");
    EXPECT_NE(ran.out.find(std::string("\ntwo\\nlines\\x1B[7m: ") + kLatencyText + "\n"),
              std::string::npos)
        << ran.out;
}
#endif

}  // namespace
