// The command line as a new user types it: every option's empty value, options given
// twice, unknown options and words left over, numbers in decimal, help asked for the
// Windows way, a module that is not there, and what -q still shows. A refused command line
// writes nothing, and the word after a refused option is never taken for its value.
#include <algorithm>
#include <limits>
#include <optional>

#include "simulator/decimal.h"
#include "simulator/tests/test_support.h"

using namespace simtest;

namespace {

const std::string kModuleFile =
    std::string("OrvaneRx2Tx") + standin::ModuleLibrary::fileExtension();

// A scratch directory as the current directory, holding the WAV file victim.wav, which no
// refused command line may touch.
class CommandLine : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        victim_ = stereoWav(std::vector<int16_t>(2 * 800, 1000), 8000);
        writeFile(path("victim.wav"), victim_);
        here_.emplace(dir_);
    }
    void TearDown() override {
        here_.reset();
        ScratchDir::TearDown();
    }

    // The command line was refused with exit 2 and the one line "orv-simulator: error:
    // `message` (see --help)", and no file was written or changed.
    void expectRefused(const Ran& ran, const std::string& message) {
        EXPECT_EQ(ran.status, sim::kExitUsage);
        EXPECT_EQ(ran.err, "orv-simulator: error: " + message + " (see --help)\n");
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(files(), std::vector<std::string>{"victim.wav"});
        EXPECT_EQ(readFile(path("victim.wav")), victim_);
    }

    std::vector<uint8_t> victim_;
    std::optional<InDirectory> here_;
};

struct ValueOption {
    const char* option;
    const char* empty;  // the message for an empty value
};

void PrintTo(const ValueOption& option, std::ostream* os) { *os << option.option; }

// Every option that takes a value.
const ValueOption kValueOptions[] = {
    {"--output", "--output is given an empty name; name a file, or - for standard output"},
    {"--plot", "--plot is given an empty name; name a file, or - for standard output"},
    {"--plot-scale", "--plot-scale is given an empty value; give linear or dbfs"},
    {"--at", "--at is given an empty value; write TIME CALL VALUES, e.g. --at 1.5s volume 50"},
    {"--timeline", "--timeline is given an empty name; name a file, or - for standard input"},
    {"--module", "--module is given an empty name; name a file"},
    {"--channels", "--channels is given an empty value; give 1 to 1024"},
    {"--latency", "--latency is given an empty value; give 0 to 4294967295"},
    {"--rate", "--rate is given an empty value; give 1 to 1000000"},
    {"--rx-block", "--rx-block is given an empty value; give 1 to 16777216"},
    {"--tx-block", "--tx-block is given an empty value; give 1 to 16777216"},
    {"--prime", "--prime is given an empty value; give 0 to 4096"},
    {"--pattern",
     "--pattern is given an empty value; write 'r' and 't' only, with at least one 'r', e.g. "
     "--pattern rtt"},
    {"--duration", "--duration is given an empty value; give 0.001 to 3600"},
};

std::string optionName(const testing::TestParamInfo<ValueOption>& info) {
    std::string name;
    for (const char* c = info.param.option + 2; *c != '\0'; ++c) {
        if (*c != '-') name += *c;
    }
    return name;
}

class EmptyValue : public CommandLine, public testing::WithParamInterface<ValueOption> {};

// An empty value after "=" is an empty value, as "" is: refused naming the option, and the
// word after it stays a word of its own (here the input, which no output may replace).
TEST_P(EmptyValue, IsRefusedAfterAnEqualsSignAsOnItsOwn) {
    const std::string option = GetParam().option;
    expectRefused(simulate({option + "=", "victim.wav"}), GetParam().empty);
    expectRefused(simulate({option, "", "victim.wav"}), GetParam().empty);
    expectRefused(simulate({"victim.wav", option + "="}), GetParam().empty);
}

class GivenTwice : public CommandLine, public testing::WithParamInterface<ValueOption> {};

TEST_P(GivenTwice, IsRefusedInTheSimulatorsWords) {
    const std::string option = GetParam().option;
    expectRefused(simulate({option, "one", "victim.wav", option + "=two"}),
                  option + " is given more than once (one, two); give it once");
}

// The options given once at most: all but --at, which is given once per script call.
std::vector<ValueOption> onceOnly() {
    std::vector<ValueOption> options;
    for (const ValueOption& option : kValueOptions) {
        if (std::string(option.option) != "--at") options.push_back(option);
    }
    return options;
}

INSTANTIATE_TEST_SUITE_P(Options, EmptyValue, testing::ValuesIn(kValueOptions), optionName);
INSTANTIATE_TEST_SUITE_P(Options, GivenTwice, testing::ValuesIn(onceOnly()), optionName);

// The table above holds every option that the help shows with a value, so that a new
// option is tried too.
TEST_F(CommandLine, EveryOptionWithAValueIsTried) {
    const Ran help = simulate({"--help"});
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        // "  -o,--output FILE     Transmit ...": the names, a value, then the description.
        if (line.rfind("  -", 0) != 0) continue;
        const std::string left = line.substr(2, line.find("  ", 2) - 2);
        const size_t space = left.find(' ');
        if (space == std::string::npos) continue;
        const std::string names = left.substr(0, space);
        const std::string option = names.substr(std::min(names.find("--"), names.size()));
        EXPECT_TRUE(std::any_of(std::begin(kValueOptions), std::end(kValueOptions),
                                [&](const ValueOption& o) { return option == o.option; }))
            << option << " is missing from the table of options with a value";
    }
}

TEST_F(CommandLine, EmptyInputIsRefused) {
    expectRefused(simulate({"", "-o", "out.wav"}),
                  "INPUT is given an empty name; name a file, or - for standard input");
}

struct LeftOver {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const LeftOver& left, std::ostream* os) { *os << left.name; }

class LeftOverWords : public CommandLine, public testing::WithParamInterface<LeftOver> {};

// An unknown option is named as one, also after the input; words left over are named in
// the order typed.
TEST_P(LeftOverWords, AreNamedAsTyped) {
    expectRefused(simulate(GetParam().args), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOverWords,
    testing::Values(
        LeftOver{"MisspeltOptionAfterTheInput",
                 {"victim.wav", "--ouput", "a.wav"},
                 "unknown option --ouput"},
        LeftOver{"MisspeltOptionWithItsValue",
                 {"--ouput=a.wav", "victim.wav"},
                 "unknown option --ouput"},
        LeftOver{"SeveralUnknownOptions",
                 {"victim.wav", "-z", "b.wav", "--loud"},
                 "unknown options -z, --loud"},
        LeftOver{"WordsAfterTheInput",
                 {"victim.wav", "b.wav", "c.wav", "d.wav"},
                 "unexpected arguments b.wav c.wav d.wav; give one INPUT, and options as --name "
                 "VALUE"},
        LeftOver{"CallAfterAnEntryThatIsComplete",
                 {"victim.wav", "--at", "1.5 s", "volume", "50"},
                 "unexpected arguments volume 50; give one INPUT, and options as --name VALUE"},
        LeftOver{"WordAfterTheEndOfOptions",
                 {"victim.wav", "--", "-x"},
                 "unexpected argument -x; give one INPUT, and options as --name VALUE"},
        LeftOver{"FlagGivenAValue", {"victim.wav", "--quiet=yes"}, "--quiet takes no value"}),
    [](const testing::TestParamInfo<LeftOver>& info) { return info.param.name; });

// "/?", as Windows users ask for help, is help; another word beginning with "/" stays a file
// name.
TEST_F(CommandLine, SlashQuestionMarkIsHelp) {
    const Ran help = simulate({"--help"});
    ASSERT_EQ(help.status, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/?"}, std::vector<std::string>{"victim.wav", "/?"}}) {
        const Ran ran = simulate(args);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.out, help.out);
        EXPECT_EQ(ran.err, "");
    }
    EXPECT_NE(help.out.find("also /?"), std::string::npos) << help.out;
    EXPECT_EQ(files(), std::vector<std::string>{"victim.wav"});
}

struct DecimalCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* shown;  // in the host's output, or in the error
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class DecimalValue : public CommandLine, public testing::WithParamInterface<DecimalCase> {
protected:
    void SetUp() override {
        CommandLine::SetUp();
        writeFile(path("in.raw"), std::vector<uint8_t>(4000, 0x5A));
    }
};

// A leading zero is a decimal digit: what the module is given is the number as written.
TEST_P(DecimalValue, IsTheNumberAsWritten) {
    std::vector<std::string> args{"in.raw", "-o", "out.raw"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Ran ran = simulate(args);
    EXPECT_EQ(ran.status, GetParam().status) << ran.err;
    EXPECT_NE((ran.out + ran.err).find(GetParam().shown), std::string::npos) << ran.out << ran.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, DecimalValue,
    testing::Values(
        DecimalCase{"Channels", {"--channels", "010"}, 0, "Stream: 10 channels, latency 3"},
        DecimalCase{"ChannelsWithADigitOctalHasNot", {"-c", "08"}, 0, "Stream: 8 channels"},
        DecimalCase{"ReceiveBlock", {"--rx-block", "0100"}, 0, "receive blocks of 100 bytes"},
        DecimalCase{"ReceiveBlockWithANine", {"--rx-block", "09"}, 0, "receive blocks of 9 bytes"},
        DecimalCase{"TransmitBuffer", {"--tx-block", "0400"}, 0, "transmit buffers of 400 bytes"},
        DecimalCase{"Prime", {"--prime", "010"}, 0, "10 transmit buffers first"},
        DecimalCase{"Latency", {"--latency", "010"}, 1, "Chosen latency (10) is too slow"},
        DecimalCase{"Rate", {"--rate", "08000"}, 0, "4 channels at 8000 frames/s"},
        DecimalCase{"SignedWholeNumber", {"--prime", "+2"}, 0, "2 transmit buffers first"},
        DecimalCase{"HexadecimalWholeNumber",
                    {"--rx-block", "0x10"},
                    2,
                    "--rx-block: '0x10' is not a whole number; give 1 to 16777216"},
        DecimalCase{"ExponentForAWholeNumber",
                    {"--tx-block", "1e3"},
                    2,
                    "--tx-block: '1e3' is not a whole number"},
        DecimalCase{"HexadecimalNumber",
                    {"--rate", "0x1F40"},
                    2,
                    "--rate: '0x1F40' is not a number; give 1 to 1000000"},
        DecimalCase{"Infinity", {"--rate", "inf"}, 2, "--rate: 'inf' is not a number"},
        DecimalCase{"LeadingBlank", {"--rate", " 8000"}, 2, "--rate: ' 8000' is not a number"},
        DecimalCase{"BeyondEveryWholeNumber",
                    {"--channels", "99999999999999999999"},
                    2,
                    "--channels: 99999999999999999999 is out of range; give 1 to 1024"},
        DecimalCase{"NegativeLatency",
                    {"--latency", "-1"},
                    2,
                    "--latency: -1 is out of range; give 0 to 4294967295"}),
    [](const testing::TestParamInfo<DecimalCase>& info) { return info.param.name; });

TEST(Decimal, WholeNumbersAreDecimalAndHeldAtTheirLimits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {{"0", 0},
                 {"010", 10},
                 {"0009", 9},
                 {"+7", 7},
                 {"-42", -42},
                 {"9223372036854775807", kMax},
                 {"9223372036854775808", kMax},
                 {"-9223372036854775808", kMin},
                 {"-9223372036854775809", kMin},
                 {"123456789012345678901234567890", kMax},
                 {"", std::nullopt},
                 {"-", std::nullopt},
                 {"+", std::nullopt},
                 {"+-5", std::nullopt},
                 {"0x10", std::nullopt},
                 {"1e3", std::nullopt},
                 {"1.0", std::nullopt},
                 {" 1", std::nullopt},
                 {"1 ", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(sim::decimalWhole(c.text), c.value) << c.text;
}

TEST(Decimal, NumbersAreDecimalWithPointAndExponent) {
    const double kInf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"048000", 48000.0},   {"1.5", 1.5},          {".5", 0.5},           {"5.", 5.0},
        {"-2.25", -2.25},      {"+3", 3.0},           {"1e3", 1000.0},       {"25E-2", 0.25},
        {"1e+2", 100.0},       {"1e999", kInf},       {"", std::nullopt},    {".", std::nullopt},
        {"e3", std::nullopt},  {"1e", std::nullopt},  {"1e+", std::nullopt}, {"0x10", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {" 1", std::nullopt},  {"1,5", std::nullopt},
        {"1.5s", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(sim::decimalNumber(c.text), c.value) << c.text;
}

// The default module, made another path for one test.
class DefaultModule {
public:
    explicit DefaultModule(const std::string& path)
        : before_(standin::ModuleLibrary::defaultPath()) {
        standin::ModuleLibrary::useDefaultPath(path);
    }
    ~DefaultModule() { standin::ModuleLibrary::useDefaultPath(before_); }
    DefaultModule(const DefaultModule&) = delete;
    DefaultModule& operator=(const DefaultModule&) = delete;

private:
    std::string before_;
};

// A module that is not there is refused before anything is read or written, with a module
// file to name that is there, never the one that failed.
TEST_F(CommandLine, MissingModuleNamesAModuleThatIsThere) {
    const std::string beside = standin::ModuleLibrary::defaultPath();
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "build");
    fs::copy_file(fs::u8path(beside), dir_ / "build" / kModuleFile);
    const struct {
        std::string module;
        std::string message;
    } cases[] = {
        {path("empty"), "cannot load module " + path("empty") +
                            ": it is a folder, not the module's file; --module takes a build of "
                            "the module, such as " +
                            beside},
        {path("build"), "cannot load module " + path("build") +
                            ": it is a folder, not the module's file; --module takes a build of "
                            "the module, such as " +
                            utf8(dir_ / "build" / kModuleFile)},
        {path("absent.dll"), "cannot load module " + path("absent.dll") +
                                 ": there is no such file; --module takes a build of the module, "
                                 "such as " +
                                 beside},
    };
    for (const auto& c : cases) {
        const Ran ran = simulate({"victim.wav", "--module", c.module, "-o", "out.wav"});
        EXPECT_EQ(ran.status, sim::kExitFailed);
        EXPECT_EQ(ran.err, "orv-simulator: error: " + c.message + "\n");
        EXPECT_EQ(ran.out, "");
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// Without a module beside the program, the message says where it belongs and does not
// offer the missing file.
TEST_F(CommandLine, NoModuleBesideTheProgramSaysWhereItBelongs) {
    const std::string missing = path(kModuleFile);
    const DefaultModule none(missing);
    const Ran ran = simulate({"victim.wav", "-o", "out.wav"});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_EQ(ran.err, "orv-simulator: error: cannot load module " + missing +
                           ": there is no such file; put " + kModuleFile +
                           " beside the program, or name a build of the module with --module "
                           "FILE\n");
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

// -q leaves out the host's account of calls, never the module's own line that says why the
// run failed.
TEST_F(CommandLine, QuietRunShowsTheModulesReasonForAFailure) {
    const Ran ran = simulate(
        {"-q", "victim.wav", "--latency", "4", "--at", "0.01s", "volume", "50", "-o", "out.wav"});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_EQ(ran.out,
              "OrvaneRx2Tx: TX Stream: Chosen latency (4) is too slow for streaming Rx data "
              "directly!\n");
    EXPECT_EQ(ran.err,
              "orv-simulator: error: the transmit endpoint refused Open with 4 channels and "
              "latency 4 (status 1)\n");
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

}  // namespace
