// The files a user names: outputs that would overwrite an input are refused, standard
// input and output stand in for "-", paths are taken as typed, and an output that cannot
// be written fails before anything is relayed.
#include <cstdio>

#include "simulator/system_file.h"
#include "simulator/tests/test_support.h"
#include "simulator/wav_file.h"

using namespace simtest;

namespace {

std::vector<int16_t> rampSamples(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i * 2654435761u >> 16);
    return samples;
}

class FileNames : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        writeFile(path("good.wav"), stereoWav(rampSamples(2 * 4000), 8000));
        original_ = readFile(path("good.wav"));
    }

    void expectInputUnchanged() const { EXPECT_EQ(readFile(path("good.wav")), original_); }

    std::vector<uint8_t> original_;
};

struct SameFile {
    const char* name;
    std::vector<std::string> args;  // "{dir}/" stands for the scratch directory
    const char* message;
};

void PrintTo(const SameFile& same, std::ostream* os) { *os << same.name; }

class RefusesOutputOverAnInput : public FileNames, public testing::WithParamInterface<SameFile> {};

// Refused at once, exit 2, one line, nothing written, the input as it was.
TEST_P(RefusesOutputOverAnInput, WithOneLineAndNothingWritten) {
    fs::create_directories(dir_ / "sub");
    fs::create_hard_link(dir_ / "good.wav", dir_ / "hard.wav");
    const std::string plan = "0.1s volume 50\n";
    writeFile(path("plan.txt"), std::vector<uint8_t>(plan.begin(), plan.end()));
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        args.push_back(arg.rfind("{dir}/", 0) == 0 ? path(arg.substr(6)) : arg);
    }
    const auto before = files();
    const Ran ran = simulate(args);
    EXPECT_EQ(ran.status, sim::kExitUsage) << ran.err;
    EXPECT_EQ(count(ran.err, "\n"), 1u) << ran.err;
    EXPECT_NE(ran.err.find(GetParam().message), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(files(), before);
    expectInputUnchanged();
}

const SameFile kSameFiles[] = {
    SameFile{"OutputIsTheInput",
             {"{dir}/good.wav", "-o", "{dir}/good.wav", "--at", "0s", "volume", "50"},
             "--output "},
    SameFile{"OutputThroughAnotherPath",
             {"{dir}/good.wav", "-o", "{dir}/sub/../good.wav"},
             "is the input "},
    SameFile{
        "OutputThroughAHardLink", {"{dir}/good.wav", "-o", "{dir}/hard.wav"}, "under another name"},
    SameFile{"PlotIsTheInput",
             {"{dir}/good.wav", "-o", "{dir}/out.wav", "--plot", "{dir}/good.wav"},
             "--plot "},
    SameFile{"PlotIsTheDefaultOutput",
             {"{dir}/good.wav", "--plot", "orvane-out.wav"},
             "the default output orvane-out.wav and --plot orvane-out.wav name the same file"},
    SameFile{"OutputIsTheTimelineFile",
             {"{dir}/good.wav", "-o", "{dir}/plan.txt", "--timeline", "{dir}/plan.txt"},
             "is the timeline file"},
    SameFile{"OutputsNameOneNewFile",
             {"{dir}/good.wav", "-o", "{dir}/new.wav", "--plot", "{dir}/sub/../new.wav"},
             "name the same file"},
    SameFile{"BothOutputsOnStandardOutput",
             {"{dir}/good.wav", "-o", "-", "--plot", "-"},
             "both name standard output"}
#if defined(_WIN32)
    ,
    // Windows creates one file for both names.
    SameFile{"OutputsNameOneFileWindowsCreates",
             {"{dir}/good.wav", "-o", "{dir}/new.wav.", "--plot", "{dir}/NEW.wav"},
             "name the same file"}
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusesOutputOverAnInput, testing::ValuesIn(kSameFiles),
                         [](const testing::TestParamInfo<SameFile>& info) {
                             return info.param.name;
                         });

TEST_F(FileNames, OutputIsTheModuleFileIsRefused) {
    const std::string module = besideTests("orv_fake_keeps");
    const std::vector<uint8_t> before = readFile(module);
    const Ran ran = simulate({path("good.wav"), "--module", module, "-o", module});
    EXPECT_EQ(ran.status, sim::kExitUsage);
    EXPECT_NE(ran.err.find("is the module"), std::string::npos) << ran.err;
    EXPECT_EQ(readFile(module), before);
}

// Standard output redirected onto the input file is the input too.
TEST_F(FileNames, StandardOutputOntoTheInputIsRefused) {
    std::FILE* redirected = std::fopen(path("good.wav").c_str(), "ab");
    ASSERT_NE(redirected, nullptr);
    const Ran ran = simulate({path("good.wav"), "-o", "-"}, nullptr, redirected);
    std::fclose(redirected);
    EXPECT_EQ(ran.status, sim::kExitUsage);
    EXPECT_NE(ran.err.find("--output standard output is the input " + path("good.wav")),
              std::string::npos)
        << ran.err;
    expectInputUnchanged();
}

// "-" reads standard input and writes standard output, the same bytes as with files; the
// host's output then goes to standard error.
TEST_F(FileNames, StandardInputAndOutputCarryTheStreamsOfFiles) {
    const Ran fromFiles =
        simulate({path("good.wav"), "-o", path("file.wav"), "--at", "0.256s", "volume", "50"});
    ASSERT_EQ(fromFiles.status, 0) << fromFiles.err;

    std::FILE* input = std::fopen(path("good.wav").c_str(), "rb");
    std::FILE* output = std::fopen(path("piped.wav").c_str(), "wb");
    ASSERT_TRUE(input != nullptr && output != nullptr);
    const Ran piped = simulate({"-", "-o", "-", "--at", "0.256s", "volume", "50"}, input, output);
    std::fclose(input);
    std::fclose(output);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readFile(path("piped.wav")), readFile(path("file.wav")));
    EXPECT_EQ(piped.out, "");
    EXPECT_NE(piped.err.find("OrvaneRx2TxSetVolume(50), heard from output 0.256 s\n"),
              std::string::npos)
        << piped.err;
    EXPECT_NE(piped.err.find("Wrote standard output (0.500 s, 16000 bytes)\n"), std::string::npos)
        << piped.err;
}

struct KinOfWav {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
};

void PrintTo(const KinOfWav& kin, std::ostream* os) { *os << kin.name; }

class StandardInputAsByName : public FileNames, public testing::WithParamInterface<KinOfWav> {};

// What begins as a RIFF file does is refused on standard input as it is by name, never
// relayed as raw bytes.
TEST_P(StandardInputAsByName, RefusesWhatAFileNamedWavIsRefusedFor) {
    writeFile(path("kin.bin"), GetParam().bytes);
    std::FILE* input = std::fopen(path("kin.bin").c_str(), "rb");
    ASSERT_NE(input, nullptr);
    const Ran ran = simulate({"-", "-o", path("out.wav")}, input);
    std::fclose(input);
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_EQ(
        ran.err.rfind(std::string("orv-simulator: error: standard input ") + GetParam().message, 0),
        0u)
        << ran.err;
    EXPECT_EQ(count(ran.err, "\n"), 1u) << ran.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StandardInputAsByName,
    testing::Values(
        KinOfWav{"Rf64",
                 {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 0, 0},
                 "is not a WAV file: it is an RF64 file"},
        KinOfWav{"Rifx",
                 {'R', 'I', 'F', 'X', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0},
                 "is not a WAV file: it is a RIFX file"},
        KinOfWav{"RiffWithoutWave",
                 {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ', 0, 0},
                 "is not a WAV file: it is a RIFF file of the form 'AVI '"},
        KinOfWav{"CutToFiveBytes", {'R', 'I', 'F', 'F', 36}, "is not a WAV file: it ends after 5"},
        KinOfWav{"CutToOneByte", {'R'}, "is not a WAV file: it ends after 1 byte,"}),
    [](const testing::TestParamInfo<KinOfWav>& info) { return info.param.name; });

// A raw stream keeps its form through standard output; a WAV stream on standard input
// whose data chunk comes before its fmt chunk cannot be read there.
TEST_F(FileNames, RawStreamOnStandardOutputStaysRaw) {
    std::vector<uint8_t> raw(6 * 500);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i * 13 + 10);  // LF and Ctrl-Z bytes too
    writeFile(path("in.raw"), raw);
    std::FILE* output = std::fopen(path("out.raw").c_str(), "wb");
    ASSERT_NE(output, nullptr);
    const Ran ran =
        simulate({path("in.raw"), "-c", "6", "--rx-block", "600", "--tx-block", "600", "-o", "-"},
                 nullptr, output);
    std::fclose(output);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(path("out.raw")), raw);
}

TEST_F(FileNames, StandardInputThatIsATerminalIsRefused) {
    std::ostringstream out;
    std::ostringstream err;
    sim::Console console{out, err};
    console.inputIsTerminal = true;
    EXPECT_EQ(sim::runSimulator({"-", "-o", path("out.wav")}, console), sim::kExitUsage);
    EXPECT_NE(err.str().find("which is a terminal; pipe a stream in"), std::string::npos)
        << err.str();
}

// Paths as a Unix shell user types them, rooted at "/", are files on Windows too, not
// options; the options stay GNU-style.
TEST_F(FileNames, RootedPathsAreFiles) {
    InDirectory here(dir_);
    const Ran ran = simulate({rootedPath(dir_ / "good.wav"), "-o", rootedPath(dir_ / "out.wav"),
                              "--plot", rootedPath(dir_ / "out.svg")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(path("out.wav")), original_);
    EXPECT_TRUE(fs::exists(path("out.svg")));
}

// A module named without a folder is the file in the current directory.
TEST_F(FileNames, ModuleInTheCurrentDirectory) {
    const std::string name = std::string("mymod") + standin::ModuleLibrary::fileExtension();
    fs::copy_file(standin::ModuleLibrary::defaultPath(), dir_ / name);
    InDirectory here(dir_);
    const Ran ran =
        simulate({"good.wav", "--module", name, "-o", "out.wav", "--at", "0.25s", "volume", "50"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("Module: " + name + "\n"), std::string::npos) << ran.out;
    EXPECT_EQ(readFile(path("out.wav")).size(), original_.size());
}

struct Unwritable {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const Unwritable& unwritable, std::ostream* os) { *os << unwritable.name; }

class RefusesUnwritableOutput : public FileNames, public testing::WithParamInterface<Unwritable> {};

// Found before anything is relayed: no line of the host's output, no file left.
TEST_P(RefusesUnwritableOutput, BeforeRelaying) {
    fs::create_directories(dir_ / "folder");
    InDirectory here(dir_);
    std::vector<std::string> args{"good.wav"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const auto before = files();
    const Ran ran = simulate(args);
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_EQ(ran.err, "orv-simulator: error: " + GetParam().message + "\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(files(), before);
}

// A name one longer than the system takes.
const std::string kNameTooLong = std::string(252, 'n') + ".wav";

#if defined(_WIN32)
const std::string kNoSuchFile = sim::reasonText(sim::SystemError{ERROR_FILE_NOT_FOUND});
#endif

const Unwritable kUnwritable[] = {
    Unwritable{"OutputIsTheCurrentDirectory",
               {"-o", "."},
               "cannot write .: it is a directory; name a file"},
    Unwritable{
        "OutputIsAFolder", {"-o", "folder"}, "cannot write folder: it is a directory; name a file"},
    Unwritable{"OutputInAMissingFolder",
               {"-o", "nowhere/out.wav"},
               "cannot write nowhere/out.wav: there is no folder nowhere"},
    Unwritable{"PlotInAMissingFolder",
               {"-o", "out.wav", "--plot", "nowhere/out.svg"},
               "cannot write nowhere/out.svg: there is no folder nowhere"},
    // The system's own reason, found before relaying although the temporary name, cut
    // short, would fit.
    Unwritable{"NameTooLong",
               {"-o", kNameTooLong},
               "cannot write " + kNameTooLong + ": " + sim::reasonText(sim::nameTooLongError())}
#if defined(_WIN32)
    ,
    // Names Windows keeps for devices, whatever follows them.
    Unwritable{"Printer",
               {"-o", "PRN"},
               "cannot write PRN: Windows takes the name for a device, which "
               "cannot be opened (" +
                   kNoSuchFile + "); name another file"},
    Unwritable{"PrinterPort",
               {"-o", "out.wav", "--plot", "LPT1"},
               "cannot write LPT1: Windows takes the name for a device, which "
               "cannot be opened (" +
                   kNoSuchFile + "); name another file"},
    Unwritable{"DeviceNameWithAnExtension",
               {"-o", "prn.wav"},
               "cannot write prn.wav: Windows takes the name for a device, which "
               "cannot be opened (" +
                   kNoSuchFile + "); name another file"},
    // "a:" names drive A, not a folder of the current one.
    Unwritable{"MissingDrive", {"-o", "a:b.wav"}, "cannot write a:b.wav: there is no drive a:"}
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusesUnwritableOutput, testing::ValuesIn(kUnwritable),
                         [](const testing::TestParamInfo<Unwritable>& info) {
                             return info.param.name;
                         });

struct CreatedName {
    const char* name;
    std::string typed;
    std::string created;  // the file the run leaves
    bool wav;             // in WAV form, else raw
};

void PrintTo(const CreatedName& created, std::ostream* os) { *os << created.name; }

class OutputAsCreated : public FileNames, public testing::WithParamInterface<CreatedName> {};

// The form follows the name of the file the system creates, which the lines name too:
// never a file named .wav that holds no WAV. Names up to the system's limit leave their
// temporary names beside them within that limit too.
TEST_P(OutputAsCreated, TakesItsFormFromTheNameTheSystemCreates) {
    const CreatedName& name = GetParam();
    InDirectory here(dir_);
    const Ran ran = simulate({"good.wav", "-o", name.typed});
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<std::string> left{"good.wav", name.created};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files(), left);
    EXPECT_NE(ran.out.find("Wrote " + name.created + " (0.500 s, 16000 bytes)\n"),
              std::string::npos)
        << ran.out;
    std::vector<uint8_t> expected = original_;
    if (!name.wav) {
        expected.erase(expected.begin(), expected.begin() + 44);
        sim::swapSampleBytes(expected.data(), expected.size());
    }
    EXPECT_EQ(readFile(path(name.created)), expected);
    const bool renamed = name.created != name.typed;
    EXPECT_EQ(ran.err.find("orv-simulator: note: Windows drops the dots and blanks that end a "
                           "name: '" +
                           name.typed + "' is written as " + name.created + "\n"),
              renamed ? 0u : std::string::npos)
        << ran.err;
}

const std::string kLongestName = std::string(251, 'n') + ".wav";

const CreatedName kCreatedNames[] = {
#if defined(_WIN32)
    CreatedName{"TrailingDot", "new.wav.", "new.wav", true},
    CreatedName{"TrailingBlank", "new.wav ", "new.wav", true},
    CreatedName{"TrailingDotsAndBlanks", "new.wav. .", "new.wav", true},
#else
    CreatedName{"TrailingDot", "new.wav.", "new.wav.", false},
    CreatedName{"TrailingBlank", "new.wav ", "new.wav ", false},
    CreatedName{"Colon", "a:b.wav", "a:b.wav", true},
#endif
    CreatedName{"NameOf244", std::string(240, 'n') + ".wav", std::string(240, 'n') + ".wav", true},
    CreatedName{"LongestName", kLongestName, kLongestName, true},
    CreatedName{"LongestRawName", std::string(255, 'n'), std::string(255, 'n'), false}};

INSTANTIATE_TEST_SUITE_P(Names, OutputAsCreated, testing::ValuesIn(kCreatedNames),
                         [](const testing::TestParamInfo<CreatedName>& info) {
                             return info.param.name;
                         });

// Both outputs replace files of the longest names: the file the first replaces is kept
// aside under a name of its own that fits too, until the second is in place.
TEST_F(FileNames, LongestNamesReplaceFiles) {
    InDirectory here(dir_);
    const std::string plot = std::string(251, 'p') + ".svg";
    writeFile(kLongestName, {1});
    writeFile(plot, {2});
    const Ran ran = simulate({"good.wav", "-o", kLongestName, "--plot", plot});
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<std::string> left{"good.wav", kLongestName, plot};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files(), left);
    EXPECT_EQ(readFile(kLongestName), original_);
    EXPECT_GT(readFile(plot).size(), 1u);
}

// A file named like the temporary file of an output is no output: it stays as it was.
TEST_F(FileNames, FilesBesideTheOutputAreLeftAlone) {
    writeFile(path("out.wav.partial"), {1, 2, 3});
    const Ran ran = simulate({path("good.wav"), "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(path("out.wav.partial")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(files(), (std::vector<std::string>{"good.wav", "out.wav", "out.wav.partial"}));
}

}  // namespace
