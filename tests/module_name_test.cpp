// The module's name in its diagnostic lines comes from its own file name, and lines too
// long for their buffer are cut, never overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/standin.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using standin::ModuleLibrary;

const char kLatencyText[] =
    "TX Stream: Chosen latency (4) is too slow for streaming Rx data directly!";

// The system's path limit, terminator included; longer module paths give no name.
constexpr size_t kMaxPath = 260;

// A copy of the built module under the file name `stem`, with the platform's extension or
// without one, in a fresh temporary directory, whose name has a dot, that is removed with
// the copy. Destroy every Host that loaded it first: a loaded module file cannot be removed
// on every system.
class ModuleCopy {
public:
    explicit ModuleCopy(const std::string& stem, bool withExtension = true) {
        const auto salt = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; directory_.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("orv.name-" + std::to_string(salt + attempt));
            if (fs::create_directory(candidate)) directory_ = candidate;
        }
        path_ = directory_ / (withExtension ? stem + ModuleLibrary::fileExtension() : stem);
        try {
            fs::copy_file(ModuleLibrary::defaultPath(), path_);
        } catch (...) {
            fs::remove_all(directory_);
            throw;
        }
    }
    ~ModuleCopy() {
        std::error_code error;
        fs::remove_all(directory_, error);
        const bool left = error || fs::exists(directory_, error);
        if (left) {
            ADD_FAILURE() << "cannot remove " << directory_.string() << ": " << error.message();
        }
    }
    ModuleCopy(const ModuleCopy&) = delete;
    ModuleCopy& operator=(const ModuleCopy&) = delete;

    std::string path() const { return path_.string(); }
    // Characters a module path takes beside the file name's stem.
    static size_t pathLengthBesideStem() {
        return (fs::temp_directory_path() / "orv.name-00000000000000000000").string().size() + 1 +
               std::string(ModuleLibrary::fileExtension()).size();
    }

private:
    fs::path directory_;
    fs::path path_;
};

// The lines the module writes when the transmit stream refuses latency 4.
std::vector<std::string> latencyLines(Host& host) {
    host.registerEndpoints();
    EXPECT_EQ(host.tx->Open(4, 0, 4, 0, 0), 1);
    return host.log.messages();
}

TEST(ModuleName, BuiltModuleIsNamedOrvaneRx2Tx) {
    Host host;
    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(latencyLines(host),
              std::vector<std::string>{std::string("OrvaneRx2Tx: ") + kLatencyText});
}

struct NameCase {
    const char* stem;
    bool withExtension;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << "'" << c.stem << (c.withExtension ? ModuleLibrary::fileExtension() : "") << "'";
}

class ModuleNameFromFile : public testing::TestWithParam<NameCase> {};

TEST_P(ModuleNameFromFile, PrefixesEveryLine) {
    const NameCase c = GetParam();
    ModuleCopy copy(c.stem, c.withExtension);
    {
        Host host(copy.path());
        ASSERT_EQ(host.registerScript(), 0);
        EXPECT_EQ(latencyLines(host),
                  std::vector<std::string>{std::string(c.name) + ": " + kLatencyText});
    }
}

// The directory's own dot never reaches the name; only the file name's last dot ends it,
// and a file name without one is the name whole. A file named by its extension alone gives
// no name, and the lines carry the product's.
INSTANTIATE_TEST_SUITE_P(Files, ModuleNameFromFile,
                         testing::Values(NameCase{"OrvaneRx2Tx", true, "OrvaneRx2Tx"},
                                         NameCase{"BenchRelay7", true, "BenchRelay7"},
                                         NameCase{"relay.v2", true, "relay.v2"},
                                         NameCase{"Relay", false, "Relay"},
                                         NameCase{"", true, "OrvaneRx2Tx"}));

TEST(ModuleName, OverlongReasonLineIsCutToItsBuffer) {
    // A long module name and a reason of 199 characters need more than the 399 characters
    // a binding line holds.
    const size_t room = kMaxPath - 1 - ModuleCopy::pathLengthBesideStem();
    const size_t stemLength = std::min<size_t>(240, room);
    ASSERT_GE(stemLength, 200u) << "temporary directory path too long for this test";
    const std::string stem(stemLength, 'n');
    const std::string reason(199, 'r');
    ModuleCopy copy(stem);
    {
        Host host(copy.path());
        host.script.lookupResult = 10;
        host.script.lookupReason = reason;
        ASSERT_EQ(host.registerScript(), 0);
        const std::vector<std::string> lines = host.log.messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], (stem + ": " + reason).substr(0, 399));

        // The transmit stream's own line fits whole beside the same name.
        host.log.clear();
        EXPECT_EQ(latencyLines(host), std::vector<std::string>{stem + ": " + kLatencyText});
    }
}

}  // namespace
