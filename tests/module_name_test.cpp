// The module's name in its diagnostic lines comes from its own file name: whole at every
// length of its path and for every name the system loads, in the encoding of the host's text
// (the process's ANSI code page on Windows, the file name's bytes elsewhere), cut after its
// last whole character only where it is longer than a line's name may be. Lines too long for
// their buffer are cut, never overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/relay_rules.h"
#include "host/standin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "tests/reported_path.h"
#endif

namespace {

namespace fs = std::filesystem;
using relay_rules::kModuleNameMaxBytes;
using standin::Host;
using standin::ModuleLibrary;

const char kLatencyText[] =
    "TX Stream: Chosen latency (4) is too slow for streaming Rx data directly!";

// The longest file name the file systems take: 255 UTF-16 units on Windows, 255 bytes
// elsewhere.
constexpr size_t kLongestFileName = 255;

std::string repeated(const std::string& text, size_t times) {
    std::string all;
    for (size_t i = 0; i < times; ++i) all += text;
    return all;
}

// Characters of two, three and four bytes in UTF-8. Wine keeps U+F02A of a Windows name as
// the '*' of its Unix name, one byte, so that a name of 255 of them, 765 bytes in UTF-8, fits
// the Unix file systems beneath it; on Windows it is a character like any other.
const std::string kE = "\xC3\xA9";         // é, E9 in code page 1252
const std::string kStar = "\xEF\x80\xAA";  // U+F02A, none in code page 1252
const std::string kSmile = "\xF0\x9F\x98\x80";

// A name as the lines carry it: its UTF-8, which is also its bytes on the native build and
// its text in a process whose ANSI code page is UTF-8, and its text in code page 1252, where
// it has one that every Windows writes alike.
struct HostText {
    std::string utf8;
    std::optional<std::string> cp1252;
};

// Whether this process's host text has an expected form for `text`.
bool expectable(const HostText& text) {
#if defined(_WIN32)
    return GetACP() == CP_UTF8 || (GetACP() == 1252 && text.cp1252);
#else
    (void)text;
    return true;
#endif
}

// `text` in the encoding of this process's host text.
std::string inHostEncoding(const HostText& text) {
#if defined(_WIN32)
    if (GetACP() == 1252) return *text.cp1252;
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8))
        << "the expected names stand for code pages 1252 and UTF-8 (65001); under Wine, run "
           "with LC_ALL=C.UTF-8";
#endif
    return text.utf8;
}

// A copy of the built module under the file name `stem` (UTF-8), with the platform's
// extension or without one, in a fresh temporary directory, whose name has a dot, that is
// removed with the copy. With `pathLength`, folders between make the module's full path that
// many characters long (UTF-16 units on Windows, bytes elsewhere). Destroy every Host that
// loaded it first: a loaded module file cannot be removed on every system.
class ModuleCopy {
public:
    explicit ModuleCopy(const std::string& stem, bool withExtension = true, size_t pathLength = 0) {
        const auto salt = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; directory_.empty(); ++attempt) {
            const fs::path candidate = fs::absolute(fs::temp_directory_path()) /
                                       ("orv.name-" + std::to_string(salt + attempt));
            if (fs::create_directory(candidate)) directory_ = candidate;
        }
        const fs::path file =
            fs::u8path(withExtension ? stem + ModuleLibrary::fileExtension() : stem);
        try {
            path_ = deepFolder(file, pathLength) / file;
            fs::copy_file(ModuleLibrary::defaultPath(), path_);
        } catch (...) {
            fs::remove_all(directory_);
            throw;
        }
    }
    ~ModuleCopy() {
        std::error_code error;
        // The deep folders one by one, deepest first: a walk of the tree cannot go as deep on
        // every system.
        fs::remove(path_, error);
        for (fs::path folder = path_.parent_path(); !error && folder != directory_;
             folder = folder.parent_path()) {
            fs::remove(folder, error);
        }
        fs::remove_all(directory_, error);
        const bool left = error || fs::exists(directory_, error);
        if (left) {
            ADD_FAILURE() << "cannot remove " << directory_.u8string() << ": " << error.message();
        }
    }
    ModuleCopy(const ModuleCopy&) = delete;
    ModuleCopy& operator=(const ModuleCopy&) = delete;

    // The module's path in UTF-8, as the stand-in takes it.
    std::string path() const { return path_.u8string(); }
    size_t pathLength() const { return path_.native().size(); }

private:
    // The temporary directory, with folders in it that give `file` a path of `length`.
    fs::path deepFolder(const fs::path& file, size_t length) const {
        fs::path folder = directory_;
        if (length == 0) return folder;
        const size_t besides = folder.native().size() + 1 + file.native().size();
        if (length < besides + 2) throw std::invalid_argument("path length too short");
        // Folders of at most 200 characters, each with its separator, none left of one alone.
        for (size_t rest = length - besides; rest > 0;) {
            size_t part = std::min<size_t>(rest, 201);
            if (rest - part == 1) --part;
            folder /= std::string(part - 1, 'd');
            rest -= part;
        }
        fs::create_directories(folder);
        return folder;
    }

    fs::path directory_;
    fs::path path_;
};

// The lines the module writes when the transmit stream refuses latency 4.
std::vector<std::string> latencyLines(Host& host) {
    host.registerEndpoints();
    EXPECT_EQ(host.tx->Open(4, 0, 4, 0, 0), 1);
    return host.log.messages();
}

// The line the module writes under `name` when the transmit stream refuses latency 4.
std::vector<std::string> latencyLineOf(const std::string& name) {
    return {name + ": " + kLatencyText};
}

// The latency line of the module loaded from `path`.
std::vector<std::string> latencyLinesOfModuleAt(const std::string& path) {
    Host host(path);
    EXPECT_EQ(host.registerScript(), 0);
    return latencyLines(host);
}

TEST(ModuleName, BuiltModuleIsNamedOrvaneRx2Tx) {
    Host host;
    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(latencyLines(host), latencyLineOf("OrvaneRx2Tx"));
}

struct NameCase {
    const char* label;  // the case's name in the test's name
    std::string stem;   // the file name without extension, UTF-8
    bool withExtension;
    HostText name;  // the name the lines carry
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

std::string caseName(const testing::TestParamInfo<NameCase>& info) { return info.param.label; }

// The cases of `all` that have an expected form in this process's host text.
std::vector<NameCase> expectable(const std::vector<NameCase>& all) {
    std::vector<NameCase> cases;
    std::copy_if(all.begin(), all.end(), std::back_inserter(cases),
                 [](const NameCase& c) { return expectable(c.name); });
    return cases;
}

class ModuleNameFromFile : public testing::TestWithParam<NameCase> {};

TEST_P(ModuleNameFromFile, PrefixesEveryLine) {
    const NameCase& c = GetParam();
    ModuleCopy copy(c.stem, c.withExtension);
    EXPECT_EQ(latencyLinesOfModuleAt(copy.path()), latencyLineOf(inHostEncoding(c.name)))
        << copy.path();
}

// The directory's own dot never reaches the name; only the file name's last dot ends it,
// and a file name without one is the name whole. A file named by its extension alone gives
// no name, and the lines carry the product's.
INSTANTIATE_TEST_SUITE_P(
    Files, ModuleNameFromFile,
    testing::Values(NameCase{"Product", "OrvaneRx2Tx", true, {"OrvaneRx2Tx", "OrvaneRx2Tx"}},
                    NameCase{"Renamed", "BenchRelay7", true, {"BenchRelay7", "BenchRelay7"}},
                    NameCase{"TwoDots", "relay.v2", true, {"relay.v2", "relay.v2"}},
                    NameCase{"NoExtension", "Relay", false, {"Relay", "Relay"}},
                    NameCase{"ExtensionOnly", "", true, {"OrvaneRx2Tx", "OrvaneRx2Tx"}}),
    caseName);

// Names outside ASCII, in the host's encoding: in code page 1252 a character it lacks is a
// '?'. The name's UTF-16 is split from its folder before it is encoded: in a double-byte code
// page a character's second byte can be that of '\' (表 is 95 5C in code page 932).
INSTANTIATE_TEST_SUITE_P(
    OutsideAscii, ModuleNameFromFile,
    testing::ValuesIn(expectable({
        NameCase{"Latin", "Relä Zwei", true, {"Relä Zwei", "Rel\xE4 Zwei"}},
        NameCase{"Cyrillic", "Реле", true, {"Реле", "????"}},
        NameCase{"Kanji", "表", true, {"表", "?"}},
        NameCase{"KanjiNoExtension", "表 音", false, {"表 音", "? ?"}},
        // What a code page without it writes for a character beyond UTF-16's first plane
        // differs between systems.
        NameCase{"BeyondFirstPlane", "Relay " + kSmile, true, {"Relay " + kSmile, std::nullopt}},
    })),
    caseName);

// The longest names: whole up to the longest file name, and up to the longest name a line
// carries in bytes; longer ones, which only multi-byte code pages make, are cut after their
// last whole character within it.
std::vector<NameCase> limitCases() {
    const size_t k = kModuleNameMaxBytes;
    const size_t withExtension =
        kLongestFileName - std::string(ModuleLibrary::fileExtension()).size();
    std::vector<NameCase> cases = {
        {"Chars254",
         std::string(k - 1, 'n'),
         false,
         {std::string(k - 1, 'n'), std::string(k - 1, 'n')}},
        {"Chars255", std::string(k, 'n'), false, {std::string(k, 'n'), std::string(k, 'n')}},
        {"LongestWithExtension",
         std::string(withExtension, 'n'),
         true,
         {std::string(withExtension, 'n'), std::string(withExtension, 'n')}},
        {"Bytes254", repeated(kE, 127), false, {repeated(kE, 127), repeated("\xE9", 127)}},
        {"Bytes255",
         repeated(kE, 127) + "x",
         false,
         {repeated(kE, 127) + "x", repeated("\xE9", 127) + "x"}},
    };
#if defined(_WIN32)
    // Under Wine 8 no file name takes exactly 256 bytes in UTF-8: its file layer refuses to
    // create one.
    const std::vector<NameCase> multiByte = {
        {"Bytes254Of3",
         repeated(kStar, 84) + "ab",
         false,
         {repeated(kStar, 84) + "ab", std::string(84, '?') + "ab"}},
        {"Bytes255Of3", repeated(kStar, 85), false, {repeated(kStar, 85), std::string(85, '?')}},
        {"Bytes257CutBeforeASplitCharacter",
         repeated(kStar, 84) + "ab" + kStar,
         false,
         {repeated(kStar, 84) + "ab", std::string(84, '?') + "ab?"}},
        {"Bytes258", repeated(kStar, 86), false, {repeated(kStar, 85), std::string(86, '?')}},
        {"LongestName",
         repeated(kStar, kLongestFileName),
         false,
         {repeated(kStar, 85), std::string(kLongestFileName, '?')}},
        {"CutBeforeAPair",
         "a" + repeated(kStar, 84) + kSmile,
         true,
         {"a" + repeated(kStar, 84), std::nullopt}},
    };
    cases.insert(cases.end(), multiByte.begin(), multiByte.end());
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, ModuleNameFromFile, testing::ValuesIn(expectable(limitCases())),
                         caseName);

// The module's name at every length of its path the system takes: around the classic limit
// of 260 characters and at the longest this system's files take (natively PATH_MAX, the
// longest any call takes; under Wine, its Unix file systems beneath its prefix take about
// 4000 characters).
class ModuleNameAtPathLength : public testing::TestWithParam<size_t> {};

#if defined(_WIN32)
constexpr size_t kLongestPathTried = 3000;
#else
constexpr size_t kLongestPathTried = PATH_MAX - 1;
#endif

TEST_P(ModuleNameAtPathLength, WithAndWithoutExtension) {
    for (const bool withExtension : {true, false}) {
        ModuleCopy copy("DeepRelay", withExtension, GetParam());
        ASSERT_EQ(copy.pathLength(), GetParam());
        EXPECT_EQ(latencyLinesOfModuleAt(copy.path()), latencyLineOf("DeepRelay"))
            << (withExtension ? "with" : "without") << " extension";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ModuleNameAtPathLength,
                         testing::Values(259, 260, 261, 1024, kLongestPathTried),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return "Chars" + std::to_string(info.param);
                         });

#if !defined(_WIN32)
// What the module makes of paths the system reports but no file system here holds: names of
// more than 255 bytes (the loader on Windows gives them in multi-byte code pages), paths
// longer than any file's, and no path at all.
struct ReportedCase {
    const char* label;
    std::optional<std::string> path;
    std::string name;
};

void PrintTo(const ReportedCase& c, std::ostream* os) { *os << c.label; }

class ModuleNameFromReportedPath : public testing::TestWithParam<ReportedCase> {};

TEST_P(ModuleNameFromReportedPath, PrefixesEveryLine) {
    const ReportedCase& c = GetParam();
    ModuleCopy copy("Reported");
    std::vector<std::string> lines;
    {
        const ReportedPath reported(c.path);
        lines = latencyLinesOfModuleAt(copy.path());
    }
    EXPECT_EQ(lines, latencyLineOf(c.name));
}

std::vector<ReportedCase> reportedCases() {
    const size_t k = kModuleNameMaxBytes;
    return {
        {"Chars256", "/bench/" + std::string(k + 1, 'n'), std::string(k, 'n')},
        {"Chars256WithExtension", "/bench/" + std::string(k + 1, 'n') + ".so", std::string(k, 'n')},
        {"Bytes256SplitCharacterLeftOut", "/bench/" + repeated(kE, 128) + ".so", repeated(kE, 127)},
        {"Bytes257", "/bench/x" + repeated(kE, 128), "x" + repeated(kE, 127)},
        {"Bytes256Of3", "/bench/" + repeated(kStar, 85) + "a", repeated(kStar, 85)},
        {"FourByteCharacterLeftOut", "/bench/" + std::string(k - 3, 'a') + kSmile,
         std::string(k - 3, 'a')},
        {"PathOf40000", repeated("/" + std::string(199, 'd'), 200) + "/Deep.so", "Deep"},
        {"NoPath", std::nullopt, "OrvaneRx2Tx"},
    };
}

INSTANTIATE_TEST_SUITE_P(Reported, ModuleNameFromReportedPath, testing::ValuesIn(reportedCases()),
                         [](const testing::TestParamInfo<ReportedCase>& info) {
                             return info.param.label;
                         });
#endif

TEST(ModuleName, OverlongReasonLineIsCutToItsBuffer) {
    // A long module name and a reason of 199 characters need more than the 399 characters
    // a binding line holds.
    const std::string stem(240, 'n');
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
        EXPECT_EQ(latencyLines(host), latencyLineOf(stem));
    }
}

}  // namespace
