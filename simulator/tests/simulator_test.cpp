// The simulator end to end: streams relayed through the module with script calls on a
// timeline, checked sample by sample, and the failures that leave no output behind.
#include <cstring>

#include "simulator/stream_file.h"
#include "simulator/tests/test_support.h"

using namespace simtest;

namespace {

// Samples spread over the whole 16-bit range, negative ones and extremes included.
std::vector<int16_t> noiseSamples(size_t count) {
    std::vector<int16_t> samples(count);
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(state >> 16);
    }
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

// The samples of a WAV file the simulator wrote, after checking its header.
std::vector<int16_t> samplesOfOutput(const std::vector<uint8_t>& file, uint32_t rate) {
    EXPECT_GE(file.size(), 44u);
    if (file.size() < 44) return {};
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | (file[at + 1] << 8)); };
    auto le32 = [&](size_t at) { return le16(at) | (le16(at + 2) << 16); };
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le16(20), 1u);  // PCM
    EXPECT_EQ(le16(22), 2u);  // stereo
    EXPECT_EQ(le32(24), rate);
    EXPECT_EQ(le16(34), 16u);
    EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    EXPECT_EQ(le32(40), file.size() - 44);
    std::vector<int16_t> samples;
    for (size_t at = 44; at + 1 < file.size(); at += 2) samples.push_back(static_cast<int16_t>(le16(at)));
    return samples;
}

// The first index where two sample sequences differ, for a readable failure.
void expectSameSamples(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "frame " << i / 2 << (i % 2 == 0 ? " left" : " right");
    }
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Interleaving {
    const char* name;
    const char* rxBlock;
    const char* txBlock;
    const char* pattern;
    const char* prime;
};

void PrintTo(const Interleaving& mode, std::ostream* os) { *os << mode.name; }

class RelaysGeneratedWav : public ScratchDir, public testing::WithParamInterface<Interleaving> {};

// 1 s at 8000 frames/s; every call falls on a receive block boundary of each interleaving,
// and every interleaving has a transmit buffer waiting for each receive block, so that a
// call applies from exactly its frame on.
TEST_P(RelaysGeneratedWav, OutputIsTheInputScaledAndMutedByTheTimeline) {
    const Interleaving& mode = GetParam();
    const std::vector<int16_t> input = noiseSamples(2 * 8000);
    writeFile(path("in.wav"), stereoWav(input, 8000));

    const Ran ran = simulate({"--at", "0.32s", "volume", "29", "--at", "0.64s", "mute", "1", "0",
                              "--at", "800ms", "volume", "150", "--at", "0.896", "mute", "1", "1",
                              "--at", "0.96s", "mute", "0", "1", path("in.wav"), "-o", path("out.wav"),
                              "--plot", path("levels.svg"), "--rx-block", mode.rxBlock, "--tx-block",
                              mode.txBlock, "--pattern", mode.pattern, "--prime", mode.prime});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");

    const std::vector<Effect> effects = {{2560, true, 29, 0}, {5120, false, 1, 0}, {6400, true, 150, 0},
                                         {7168, false, 1, 1}, {7680, false, 0, 1}};
    expectSameSamples(samplesOfOutput(readFile(path("out.wav")), 8000), relayedSamples(input, effects));

    EXPECT_NE(ran.out.find("[    0.320 s] OrvaneRx2TxSetVolume(29)"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("[    0.896 s] OrvaneRx2TxMute(1, 1)"), std::string::npos) << ran.out;
    EXPECT_EQ(count(ran.out, "OnMostStartTxStream ("), 1u) << ran.out;
    EXPECT_NE(ran.out.find("buffers held at the end:  0\n"), std::string::npos) << ran.out;

    const std::vector<uint8_t> svgBytes = readFile(path("levels.svg"));
    const std::string svg(svgBytes.begin(), svgBytes.end());
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_EQ(count(svg, "<polyline"), 4u);  // input and output of both channels
    for (const char* label : {">volume 29<", ">mute 1 0<", ">volume 150<", ">mute 1 1<", ">mute 0 1<", ">stream start<"}) {
        EXPECT_EQ(count(svg, label), 1u) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(Interleavings, RelaysGeneratedWav,
                         testing::Values(Interleaving{"EqualBlocks", "512", "512", "rt", "3"},
                                         Interleaving{"SmallerTransmitBuffers", "512", "384", "rtt", "3"},
                                         Interleaving{"SmallerReceiveBlocks", "128", "512", "rt", "2"}),
                         [](const testing::TestParamInfo<Interleaving>& info) { return info.param.name; });

using SimulatorRun = ScratchDir;

// The README's first command: the built-in test signal with a volume step and a mute.
TEST_F(SimulatorRun, TestSignalWithDefaultsRelaysEverything) {
    const Ran ran = simulate({"--at", "1.0s", "volume", "50", "--at", "2.0s", "mute", "1", "0", "--at", "3.0s",
                              "mute", "0", "0", "--plot", path("levels.svg"), "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const sim::StreamData signal = sim::testSignal(4.0, 48000.0);
    std::vector<int16_t> input;
    for (size_t at = 0; at + 1 < signal.bytes.size(); at += 2) {
        input.push_back(static_cast<int16_t>((signal.bytes[at] << 8) | signal.bytes[at + 1]));
    }
    ASSERT_EQ(input.size(), 2u * 4 * 48000);
    expectSameSamples(samplesOfOutput(readFile(path("out.wav")), 48000),
                      relayedSamples(input, {{48000, true, 50, 0}, {96000, false, 1, 0}, {144000, false, 0, 0}}));
    EXPECT_NE(ran.out.find("receive blocks in:        1500 (768000 bytes), 1500 returned"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("buffers held at the end:  0\n"), std::string::npos) << ran.out;
    EXPECT_EQ(count(ran.out, "OnMostStartTxStream ("), 1u);
    EXPECT_TRUE(fs::exists(path("levels.svg")));
}

TEST_F(SimulatorRun, RawStreamOfSixChannelsIsMutedWholeAndNotScaled) {
    std::vector<uint8_t> input(600 * 6);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);
    writeFile(path("in.raw"), input);
    const Ran ran = simulate({path("in.raw"), "--channels", "6", "--rate", "1000", "--rx-block", "360", "--tx-block",
                              "360", "--at", "0.12s", "volume", "50", "--at", "0.24s", "mute", "1", "2", "--at",
                              "0.36s", "mute", "0", "2", "-o", path("out.raw")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<uint8_t> expected = input;
    std::fill(expected.begin() + 240 * 6, expected.begin() + 360 * 6, uint8_t{0});
    EXPECT_EQ(readFile(path("out.raw")), expected);
}

// A stream shorter than the pre-buffer never goes out: the module hands the held buffers
// back empty at Stop, and the summary says what was not sent.
TEST_F(SimulatorRun, StreamShorterThanThePreBufferIsReportedUnsent) {
    writeFile(path("in.wav"), stereoWav(noiseSamples(2 * 256), 8000));
    const Ran ran = simulate({path("in.wav"), "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(readFile(path("out.wav")).size(), 44u);
    EXPECT_NE(ran.out.find("received but not sent:    1024 bytes"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("pre-buffer starts:        0"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("buffers held at the end:  0\n"), std::string::npos) << ran.out;
}

TEST_F(SimulatorRun, HelpExplainsTheTimelineAndTheInterleaving) {
    const Ran ran = simulate({"--help"});
    EXPECT_EQ(ran.status, 0);
    for (const char* text : {"--at TIME volume PERCENT", "--pattern", "--rx-block", "--module", "--plot", "Exit status"}) {
        EXPECT_NE(ran.out.find(text), std::string::npos) << text;
    }
}

struct FaultCase {
    const char* name;
    const char* module;
    const char* message;
};

void PrintTo(const FaultCase& fault, std::ostream* os) { *os << fault.name; }

class FaultyModule : public ScratchDir, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyModule, FailsTheRun) {
    const Ran ran = simulate({"--module", besideTests(GetParam().module), "--duration", "0.1", "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_NE(ran.err.find(GetParam().message), std::string::npos) << ran.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyModule,
    testing::Values(FaultCase{"KeepsABuffer", "orv_fake_keeps", "the module still held 1 buffers at the end"},
                    FaultCase{"ReturnsABufferTwice", "orv_fake_twice",
                              "a receive buffer came back that the module did not hold"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

struct BadInput {
    const char* name;
    std::vector<std::string> args;  // "{dir}/" stands for the scratch directory
    int status;
    const char* message;
};

void PrintTo(const BadInput& input, std::ostream* os) { *os << input.name; }

class RefusesBadInput : public ScratchDir, public testing::WithParamInterface<BadInput> {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        std::vector<int16_t> mono(100, 1000);
        writeFile(path("mono.wav"), riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("data", pcmData(mono))}));
        writeFile(path("text.module"), {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'});
    }
};

TEST_P(RefusesBadInput, WithOneLineAndNoOutputFile) {
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        args.push_back(arg.rfind("{dir}/", 0) == 0 ? path(arg.substr(6)) : arg);
    }
    args.insert(args.end(), {"-o", path("out.wav"), "--plot", path("levels.svg")});
    const Ran ran = simulate(args);
    EXPECT_EQ(ran.status, GetParam().status) << ran.err;
    EXPECT_EQ(count(ran.err, "\n"), 1u) << ran.err;
    EXPECT_EQ(ran.err.rfind("orv-simulator: error: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(GetParam().message), std::string::npos) << ran.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"mono.wav", "text.module"}));
}

const std::string kFakeBare = besideTests("orv_fake_bare");
const std::string kFakeKeeps = besideTests("orv_fake_keeps");

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesBadInput,
    testing::Values(
        BadInput{"MissingInput", {"{dir}/absent.wav"}, 1, "cannot read"},
        BadInput{"MonoWav", {"{dir}/mono.wav"}, 1, "is not 16-bit PCM stereo (format 1, 1 channels, 16 bits)"},
        BadInput{"UnknownOption", {"--loudness", "3"}, 2, "--loudness"},
        BadInput{"ReceiveBlockOfZero", {"--rx-block", "0"}, 2, "--rx-block"},
        BadInput{"TransmitBufferOfZero", {"--tx-block", "0"}, 2, "--tx-block"},
        BadInput{"UnknownScriptCall", {"--at", "1s", "louder", "5"}, 2,
                 "cannot parse timeline entry '1s louder': unknown call 'louder'"},
        BadInput{"TimeThatIsNoTime", {"--at", "soon", "volume", "5"}, 2, "'soon' is not a time"},
        BadInput{"MuteWithOneValue", {"--at", "1s", "mute", "1"}, 2, "mute takes two values"},
        BadInput{"VolumeThatIsNoNumber", {"--at", "1s", "volume", "half"}, 2, "'half' is not a whole number"},
        BadInput{"PatternWithoutReceiveBlocks", {"--pattern", "tt"}, 2, "--pattern"},
        BadInput{"ChannelsForTheTestSignal", {"--channels", "6"}, 2, "four-channel stream"},
        BadInput{"ModuleThatIsNoModule", {"--module", "{dir}/text.module"}, 1, "cannot load module"},
        BadInput{"ModuleWithoutScriptRegistration", {"--module", kFakeBare}, 1, "lacks the export RegisterATDLL"},
        BadInput{"TableWithoutTheVolumeFunction", {"--module", kFakeKeeps, "--at", "0s", "volume", "50"}, 1,
                 "the script function table lists no OrvaneRx2TxSetVolume"},
        BadInput{"LatencyTheModuleRefuses", {"--latency", "4"}, 1,
                 "the transmit endpoint refused Open with 4 channels and latency 4 (status 1)"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

// The host's output shows the module's own diagnostic line as the module wrote it.
TEST_F(SimulatorRun, RefusedLatencyShowsTheModulesDiagnosticLine) {
    const Ran ran = simulate({"--latency", "4", "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_NE(ran.out.find("\nOrvaneRx2Tx: TX Stream: Chosen latency (4) is too slow for streaming Rx data directly!\n"),
              std::string::npos)
        << ran.out;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

}  // namespace
