// The simulator end to end: streams relayed through the module with script calls on a
// timeline, checked sample by sample, and the failures that leave no output behind.
#include <cstring>

#include "simulator/stream_file.h"
#include "simulator/tests/test_support.h"

using namespace simtest;

namespace {

// Samples spread over the whole 16-bit range, negative ones and extremes included.
std::vector<int16_t> noiseSamples(size_t count) {
    // Needs a count of at least 2, because the extremes are written to indexes 0 and 1 whatever
    // the size. In the interleaved order these are the left and right samples of frame 0.
    std::vector<int16_t> samples(count);
    // The fixed seed gives the same samples in each run, so a failing frame number can be
    // reproduced.
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The top 16 bits are taken as the
        // sample because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>(state >> 16);
    }
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

// The samples of a WAV file the simulator wrote, after checking its header.
std::vector<int16_t> samplesOfOutput(const std::vector<uint8_t>& file, uint32_t rate) {
    // ASSERT macros need a function that returns void, so a short file is recorded with EXPECT and
    // then left by hand, before the header reads below could run past its end. The empty result
    // also makes a later comparison fail on its size.
    EXPECT_GE(file.size(), 44u);
    if (file.size() < 44) return {};
    // Builds little-endian values byte by byte, so the checks do not depend on the byte order of
    // the machine. le32 joins two of these, the low half first.
    auto le16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | (file[at + 1] << 8)); };
    auto le32 = [&](size_t at) { return le16(at) | (le16(at + 2) << 16); };
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    // Finding "fmt " directly behind "WAVE" fixes the layout that the offsets below rely on:
    // format fields from byte 20, the data chunk at 36, samples from 44.
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le16(20), 1u);  // PCM
    EXPECT_EQ(le16(22), 2u);  // stereo
    EXPECT_EQ(le32(24), rate);
    EXPECT_EQ(le16(34), 16u);
    EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    // The data size must count exactly what follows the 44-byte header: 8000 stereo frames make
    // 32000 bytes in a file of 32044. A header left with a provisional size fails here.
    EXPECT_EQ(le32(40), file.size() - 44);
    std::vector<int16_t> samples;
    // The bound at + 1 keeps le16 inside the file when the data has an odd length; a lone last
    // byte is dropped.
    for (size_t at = 44; at + 1 < file.size(); at += 2)
        samples.push_back(static_cast<int16_t>(le16(at)));
    return samples;
}

// The first index where two sample sequences differ, for a readable failure.
void expectSameSamples(const std::vector<int16_t>& actual, const std::vector<int16_t>& expected) {
    // Sizes are compared first so that the loop can index both vectors. A failed ASSERT leaves
    // this helper but not the test that called it, so later checks still run.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // Stops at the first difference instead of reporting thousands. Samples are interleaved,
        // so index 5121 is reported as frame 2560, right.
        ASSERT_EQ(actual[i], expected[i]) << "frame " << i / 2 << (i % 2 == 0 ? " left" : " right");
    }
}

// One way of sizing and ordering the host's calls. The values are kept as text because they go
// onto the command line as they stand, behind --rx-block, --tx-block, --pattern and --prime.
struct Interleaving {
    const char* name;
    const char* rxBlock;
    const char* txBlock;
    const char* pattern;
    const char* prime;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Interleaving& mode, std::ostream* os) { *os << mode.name; }

// ScratchDir already is a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second testing::Test base.
class RelaysGeneratedWav : public ScratchDir, public testing::WithParamInterface<Interleaving> {};

// 1 s at 8000 frames/s; every call falls on a receive block boundary of each interleaving,
// and every interleaving has a transmit buffer waiting for each receive block, so that a
// call applies from exactly its frame on.
TEST_P(RelaysGeneratedWav, OutputIsTheInputScaledAndMutedByTheTimeline) {
    const Interleaving& mode = GetParam();
    const std::vector<int16_t> input = noiseSamples(2 * 8000);
    writeFile(path("in.wav"), stereoWav(input, 8000));

    // The times are spelled in three ways on purpose: with s, with ms and as a bare number. The
    // input file stands between timeline calls and options, so the order of arguments is exercised
    // too. A stereo frame is 4 stream bytes, so a 512-byte block is 128 frames and 0.32 s, frame
    // 2560, begins block 20.
    const Ran ran = simulate({"--at",       "0.32s",
                              "volume",     "29",
                              "--at",       "0.64s",
                              "mute",       "1",
                              "0",          "--at",
                              "800ms",      "volume",
                              "150",        "--at",
                              "0.896",      "mute",
                              "1",          "1",
                              "--at",       "0.96s",
                              "mute",       "0",
                              "1",          path("in.wav"),
                              "-o",         path("out.wav"),
                              "--plot",     path("levels.svg"),
                              "--rx-block", mode.rxBlock,
                              "--tx-block", mode.txBlock,
                              "--pattern",  mode.pattern,
                              "--prime",    mode.prime});
    // Must stop the test on failure: the checks below read files that a failed run may not have
    // written.
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");

    // Each entry holds the frame, whether it is a volume call, the value and the channel. Frames
    // are seconds times 8000, so 0.896 s is 7168. Volume 150 is set while the left channel is
    // muted, and is first heard there at 7168, when the mute of channel 1 replaces that of channel
    // 0. From 7680 on both channels sound at 150.
    const std::vector<Effect> effects = {{2560, true, 29, 0},
                                         {5120, false, 1, 0},
                                         {6400, true, 150, 0},
                                         {7168, false, 1, 1},
                                         {7680, false, 0, 1}};
    expectSameSamples(samplesOfOutput(readFile(path("out.wav")), 8000),
                      relayedSamples(input, effects));

    // The time of the call and the output position are equal here because a transmit buffer is
    // waiting for the block. CallHeardEarlier covers the runs where they differ.
    EXPECT_NE(ran.out.find("[    0.320 s] OrvaneRx2TxSetVolume(29), heard from output 0.320 s\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("[    0.896 s] OrvaneRx2TxMute(1, 1), heard from output 0.896 s\n"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(count(ran.out, "OnMostStartTxStream ("), 1u) << ran.out;
    EXPECT_NE(ran.out.find("buffers held at the end:  0\n"), std::string::npos) << ran.out;

    const std::vector<uint8_t> svgBytes = readFile(path("levels.svg"));
    const std::string svg(svgBytes.begin(), svgBytes.end());
    // rfind with position 0 looks at the beginning only, which makes it a test for a prefix. The
    // same idiom is used on messages further down.
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_EQ(count(svg, "<polyline"), 4u);  // input and output of both channels
    for (const char* label : {">volume 29<", ">mute 1 0<", ">volume 150<", ">mute 1 1<",
                              ">mute 0 1<", ">stream start<"}) {
        // The > and < around each label tie it to a whole text element, so a longer label that
        // contains the same words is not counted.
        EXPECT_EQ(count(svg, label), 1u) << label;
    }
}

// Per round of the pattern the transmit side has at least the room the receive side needs: 512
// bytes for 512, 768 for 512, and 512 for 128. A new entry must keep this, or received data piles
// up and the expected frames no longer hold. Names become part of the test name, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Interleavings, RelaysGeneratedWav,
    testing::Values(Interleaving{"EqualBlocks", "512", "512", "rt", "3"},
                    Interleaving{"SmallerTransmitBuffers", "512", "384", "rtt", "3"},
                    Interleaving{"SmallerReceiveBlocks", "128", "512", "rt", "2"}),
    [](const testing::TestParamInfo<Interleaving>& info) { return info.param.name; });

using SimulatorRun = ScratchDir;

// The README's first command: the built-in test signal with a volume step and a mute.
TEST_F(SimulatorRun, TestSignalWithDefaultsRelaysEverything) {
    const Ran ran =
        simulate({"--at", "1.0s", "volume", "50", "--at", "2.0s", "mute", "1", "0", "--at", "3.0s",
                  "mute", "0", "0", "--plot", path("levels.svg"), "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Four seconds of 48000 frames at 4 bytes are 768000 bytes. The one frame of extra room lets a
    // signal that is too long show up in the size check below instead of being cut to the expected
    // length.
    std::vector<uint8_t> signal(768000 + 4);
    signal.resize(sim::testSignal(4.0, 48000.0)->read(signal.data(), signal.size()));
    std::vector<int16_t> input;
    for (size_t at = 0; at + 1 < signal.size(); at += 2) {
        // Stream bytes are big-endian, the high byte first, the reverse of what samplesOfOutput
        // reads from the WAV file.
        input.push_back(static_cast<int16_t>((signal[at] << 8) | signal[at + 1]));
    }
    ASSERT_EQ(input.size(), 2u * 4 * 48000);
    // The calls at 1, 2 and 3 s are frames 48000, 96000 and 144000. Each starts a 512-byte block:
    // 48000 frames are 192000 bytes, or 375 blocks.
    expectSameSamples(
        samplesOfOutput(readFile(path("out.wav")), 48000),
        relayedSamples(input, {{48000, true, 50, 0}, {96000, false, 1, 0}, {144000, false, 0, 0}}));
    // 768000 bytes in blocks of 512 make the 1500. No block size is passed, so this also pins the
    // default, and each block has to come back from the module.
    EXPECT_NE(ran.out.find("receive blocks in:        1500 (768000 bytes), 1500 returned"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("buffers held at the end:  0\n"), std::string::npos) << ran.out;
    EXPECT_EQ(count(ran.out, "OnMostStartTxStream ("), 1u);
    EXPECT_TRUE(fs::exists(path("levels.svg")));
}

// Transmit buffers of an odd size split samples between them; at volume 1.0 every byte is
// copied, and the WAV output puts each split sample together again.
TEST_F(SimulatorRun, SamplesSplitBetweenTransmitBuffersArriveWhole) {
    // A buffer of 383 bytes holds 191 whole samples and the first byte of the next one. With no
    // timeline calls the output must equal the input, and two buffers per receive block, 766 bytes
    // for 512, keep the transmit side ahead.
    const std::vector<int16_t> input = noiseSamples(2 * 4000);
    writeFile(path("in.wav"), stereoWav(input, 8000));
    const Ran ran =
        simulate({path("in.wav"), "-o", path("out.wav"), "--tx-block", "383", "--pattern", "rtt"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    expectSameSamples(samplesOfOutput(readFile(path("out.wav")), 8000), input);
}

// Here a channel is one byte, so 600 frames of 6 channels are 3600 bytes. At 1000 frames/s a block
// of 360 bytes lasts 0.06 s, which puts the three calls on block boundaries, at frames 120, 240
// and 360.
TEST_F(SimulatorRun, RawStreamOfSixChannelsIsMutedWholeAndNotScaled) {
    std::vector<uint8_t> input(600 * 6);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a block
    // shifted or swapped with its neighbour is noticed.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);
    writeFile(path("in.raw"), input);
    const Ran ran =
        simulate({path("in.raw"), "--channels", "6",          "--rate", "1000",
                  "--rx-block",   "360",        "--tx-block", "360",    "--at",
                  "0.12s",        "volume",     "50",         "--at",   "0.24s",
                  "mute",         "1",          "2",          "--at",   "0.36s",
                  "mute",         "0",          "2",          "-o",     path("out.raw")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The volume call at frame 120 leaves no trace in the expected bytes. Just the span of the
    // mute, bytes 1440 to 2159, turns to zero, in all six channels.
    std::vector<uint8_t> expected = input;
    std::fill(expected.begin() + 240 * 6, expected.begin() + 360 * 6, uint8_t{0});
    EXPECT_EQ(readFile(path("out.raw")), expected);
}

// A stream shorter than the pre-buffer never goes out: the module hands the held buffers
// back empty at Stop, and the summary says what was not sent.
TEST_F(SimulatorRun, StreamShorterThanThePreBufferIsReportedUnsent) {
    // 256 frames are 1024 bytes, two receive blocks of the default size, which is the amount the
    // summary must report as unsent.
    writeFile(path("in.wav"), stereoWav(noiseSamples(2 * 256), 8000));
    const Ran ran = simulate({path("in.wav"), "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The output is still a complete WAV file: a 44-byte header with no samples behind it.
    EXPECT_EQ(readFile(path("out.wav")).size(), 44u);
    EXPECT_NE(ran.out.find("received but not sent:    1024 bytes"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("pre-buffer starts:        0"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("buffers held at the end:  0\n"), std::string::npos) << ran.out;
}

TEST_F(SimulatorRun, HelpExplainsTheTimelineAndTheInterleaving) {
    const Ran ran = simulate({"--help"});
    EXPECT_EQ(ran.status, 0);
    // The texts are searched as they are laid out, so those with a line break inside also depend
    // on where the help wraps its lines. Rewrapping the help means changing them here as well.
    for (const char* text : {"--at TIME volume PERCENT",
                             "--pattern",
                             "--rx-block",
                             "--module",
                             "--plot",
                             "--plot-scale",
                             "--timeline",
                             "--quiet",
                             "--version",
                             "Exit status",
                             "each mute call replaces the one before",
                             "heard earlier than TIME",
                             "INPUT - reads standard input",
                             "-o - writes to standard output",
                             "Open fails with --latency above",
                             "a raw output of a WAV input holds\n  big-endian samples",
                             "keeps its mode",
                             "A WAV file holds at most 4 GiB of samples",
                             "the outputs are written for\ninspection",
                             "130, 143, 129",
                             "141 the\nreader of standard output"}) {
        EXPECT_NE(ran.out.find(text), std::string::npos) << text;
    }
}

// The module is a bare name that the test resolves with besideTests. The message is given without
// the "orv-simulator: error: " prefix, which the test puts in front so that the text must begin an
// error line.
struct FaultCase {
    const char* name;
    const char* module;
    const char* message;
};

void PrintTo(const FaultCase& fault, std::ostream* os) { *os << fault.name; }

class FaultyModule : public ScratchDir, public testing::WithParamInterface<FaultCase> {};

// Each fault is reported as an error line and fails the run; the output stays for
// inspection.
TEST_P(FaultyModule, FailsTheRun) {
    const Ran ran = simulate(
        {"--module", besideTests(GetParam().module), "--duration", "0.1", "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_NE(ran.err.find(std::string("orv-simulator: error: ") + GetParam().message),
              std::string::npos)
        << ran.err;
    // Faults of this kind show up once streaming runs, so the output file exists by then. The runs
    // that are refused in RefusesBadInput must leave no file at all.
    EXPECT_TRUE(fs::exists(path("out.wav")));
}

// The 512 bytes in these messages are the default block and buffer size, as the runs pass neither
// --rx-block nor --tx-block. Changing a default means changing the messages too.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyModule,
    testing::Values(
        FaultCase{"KeepsABuffer", "orv_fake_keeps", "the module still held 1 buffer at the end"},
        FaultCase{"ReturnsABufferTwice", "orv_fake_twice",
                  "a receive buffer came back that the module did not hold"},
        FaultCase{"WritesPastTheEndOfATransmitBuffer", "orv_fake_overrun",
                  "the module wrote past the end of transmit buffer 1 (512 bytes)"},
        FaultCase{
            "WritesBeforeAReceiveBlock", "orv_fake_underrun",
            "the module wrote before the start of the receive block at stream byte 0 (512 bytes)"},
        FaultCase{"ChangesAReceiveBlock", "orv_fake_scribble",
                  "the module changed the receive block at stream byte 0"},
        FaultCase{"WritesIntoAReceiveBlockItHandedBack", "orv_fake_late",
                  "the module wrote into the receive block at stream byte 0 (512 bytes) after "
                  "handing it back"},
        // A piece rule that takes one byte too many: what it reads past the
        // receive block must not pass for the transmit buffer's guard.
        FaultCase{"CopiesOneByteTooMany", "orv_fake_long",
                  "the module wrote past the end of transmit buffer 1 (512 bytes)"},
        FaultCase{
            "WritesPastWhatItHandsBack", "orv_fake_tail",
            "the module wrote past the 256 bytes it handed back in transmit buffer 1 (512 bytes)"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A module that overruns every buffer: the first faults are listed, the rest counted.
TEST_F(SimulatorRun, ManyFaultsAreListedFirstAndCounted) {
    // A tenth of a second of the test signal is 4800 frames or 19200 bytes, over 37 blocks of 512,
    // so there are far more faults than the ten that are listed.
    const Ran ran = simulate(
        {"--module", besideTests("orv_fake_overrun"), "--duration", "0.1", "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    // Exactly ten, not at least ten: this is the limit of the list. The closing line with the
    // count of the rest has other words after the prefix and is not counted here.
    EXPECT_EQ(
        count(ran.err, "orv-simulator: error: the module wrote past the end of transmit buffer"),
        10u)
        << ran.err;
    EXPECT_NE(ran.err.find("orv-simulator: error: ... and "), std::string::npos) << ran.err;
}

// A command line that has to be refused. Status 2 goes with options, values and timeline entries
// that make no sense, status 1 with a file or module that cannot be used. The message may be just
// a part of the error line.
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
        // Comes first because path() needs the scratch directory.
        ScratchDir::SetUp();
        std::vector<int16_t> mono(100, 1000);
        // These three files are the whole directory listing the test expects afterwards. A file
        // added here must be added to that list as well.
        writeFile(path("mono.wav"),
                  riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("data", pcmData(mono))}));
        writeFile(path("text.module"),
                  {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'});
        writeFile(path("empty.raw"), {});
    }
};

TEST_P(RefusesBadInput, WithOneLineAndNoOutputFile) {
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        // The table is built before a scratch directory exists, so paths are filled in here. The
        // placeholder is 6 characters long and counts just at the beginning of an argument;
        // "{dir}/" alone becomes path(""), the directory itself.
        args.push_back(arg.rfind("{dir}/", 0) == 0 ? path(arg.substr(6)) : arg);
    }
    // Both outputs are asked for in each case, so that the listing below proves a refused run
    // creates neither of them.
    args.insert(args.end(), {"-o", path("out.wav"), "--plot", path("levels.svg")});
    const Ran ran = simulate(args);
    EXPECT_EQ(ran.status, GetParam().status) << ran.err;
    // One newline means one error line: a refusal must not be followed by further errors or a
    // usage text.
    EXPECT_EQ(count(ran.err, "\n"), 1u) << ran.err;
    EXPECT_EQ(ran.err.rfind("orv-simulator: error: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(GetParam().message), std::string::npos) << ran.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"empty.raw", "mono.wav", "text.module"}));
}

// These paths do not begin with the placeholder, so the test passes them on unchanged.
const std::string kFakeBare = besideTests("orv_fake_bare");
const std::string kFakeKeeps = besideTests("orv_fake_keeps");

// Some cases pin which check comes first. mono.wav alone is refused with status 1, but together
// with a misspelled call or a second input the status is 2, so the command line is judged before
// the input is opened. "/h" is taken as the name of a file, hence status 1 and "cannot read".
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesBadInput,
    testing::Values(
        BadInput{"MissingInput", {"{dir}/absent.wav"}, 1, "cannot read"},
        BadInput{"EmptyInput",
                 {"{dir}/empty.raw"},
                 1,
                 "empty.raw holds no stream data; there is nothing to relay"},
        BadInput{"MonoWav",
                 {"{dir}/mono.wav"},
                 1,
                 "mono.wav is 16-bit PCM, 1 channel at 8000 Hz, not 16-bit PCM stereo; the "
                 "simulator takes 16-bit PCM "
                 "stereo WAV files (any audio editor or converter makes one)"},
        BadInput{"UnknownOption", {"--loudness", "3"}, 2, "unknown option --loudness (see --help)"},
        BadInput{"SecondInput", {"{dir}/mono.wav", "{dir}/empty.raw"}, 2, "unexpected argument "},
        BadInput{"RateOutOfRange",
                 {"--rate", "0"},
                 2,
                 "--rate: 0 is out of range; give 1 to 1000000 (see --help)"},
        BadInput{"BlockThatIsNoNumber",
                 {"--rx-block", "abc"},
                 2,
                 "--rx-block: 'abc' is not a whole number; give 1 to 16777216"},
        BadInput{"InputIsAFolder", {"{dir}/"}, 1, "it is a directory; name a file"},
        BadInput{
            "TimelineIsAFolder", {"--timeline", "{dir}/"}, 1, "it is a directory; name a file"},
        BadInput{"TimelineMissing", {"--timeline", "{dir}/absent.txt"}, 1, "absent.txt: "},
        BadInput{"ReceiveBlockOfZero", {"--rx-block", "0"}, 2, "--rx-block"},
        BadInput{"TransmitBufferOfZero", {"--tx-block", "0"}, 2, "--tx-block"},
        BadInput{"UnknownScriptCall",
                 {"--at", "1s", "louder", "5"},
                 2,
                 "cannot parse timeline entry '1s louder 5': unknown call 'louder'; the calls are "
                 "volume PERCENT and "
                 "mute MUTE CHANNEL"},
        BadInput{"MisspelledCallAfterTheInput",
                 {"{dir}/mono.wav", "--at", "1s", "volum", "50"},
                 2,
                 "cannot parse timeline entry '1s volum 50': unknown call 'volum'"},
        BadInput{"CallWithoutItsTime",
                 {"--at", "volume", "50"},
                 2,
                 "cannot parse timeline entry 'volume 50': the time is missing; write the time "
                 "first, e.g. 1.5s volume"},
        BadInput{"TimeThatIsNoTime",
                 {"--at", "soon", "volume", "5"},
                 2,
                 "'soon' is not a time; write seconds"},
        BadInput{"WindowsStyleOption", {"/h"}, 1, "cannot read /h"},
        BadInput{"MuteWithOneValue", {"--at", "1s", "mute", "1"}, 2, "mute takes two values"},
        BadInput{"VolumeThatIsNoNumber",
                 {"--at", "1s", "volume", "half"},
                 2,
                 "'half' is not a whole number"},
        BadInput{"PatternWithoutReceiveBlocks", {"--pattern", "tt"}, 2, "--pattern"},
        BadInput{"ChannelsForTheTestSignal", {"--channels", "6"}, 2, "four-channel stream"},
        BadInput{"ModuleThatIsNoModule",
                 {"--module", "{dir}/text.module"},
                 1,
                 "--module takes a build of the module, such as "},
        BadInput{"ModuleWithoutScriptRegistration",
                 {"--module", kFakeBare},
                 1,
                 "lacks the export RegisterATDLL"},
        BadInput{"TableWithoutTheVolumeFunction",
                 {"--module", kFakeKeeps, "--at", "0s", "volume", "50"},
                 1,
                 "the script function table lists no OrvaneRx2TxSetVolume"},
        BadInput{"LatencyTheModuleRefuses",
                 {"--latency", "4"},
                 1,
                 "the transmit endpoint refused Open with 4 channels and latency 4 (status 1)"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(SimulatorRun, OptionWithoutItsValueIsNamed) {
    // --rate has to be the last argument. In the table above the output options are added behind
    // it, and -o would follow it in the place of its value.
    const Ran ran = simulate({"-o", path("out.wav"), "--rate"});
    EXPECT_EQ(ran.status, sim::kExitUsage);
    EXPECT_EQ(ran.err, "orv-simulator: error: --rate needs a value (see --help)\n");
}

// The host's output shows the module's own diagnostic line as the module wrote it.
TEST_F(SimulatorRun, RefusedLatencyShowsTheModulesDiagnosticLine) {
    const Ran ran = simulate({"--latency", "4", "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    // The leading newline in the searched text requires the module's line to start a line of its
    // own, with nothing put before it. The error line for the same refusal is checked by
    // LatencyTheModuleRefuses.
    EXPECT_NE(ran.out.find("\nOrvaneRx2Tx: TX Stream: Chosen latency (4) is too slow for streaming "
                           "Rx data directly!\n"),
              std::string::npos)
        << ran.out;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

}  // namespace

// A file that is no module, a WAV file given by mistake: the message names the file as it
// was given, with the system's reason filled in, and says what --module takes.
TEST_F(SimulatorRun, ModuleThatIsNoModuleIsNamedAsGiven) {
    writeFile(path("notadll.wav"), stereoWav({1, 2, 3, 4}, 8000));
    const Ran ran =
        simulate({"--module", path("notadll.wav"), "--duration", "0.1", "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitFailed);
    EXPECT_EQ(
        ran.err.rfind("orv-simulator: error: cannot load module " + path("notadll.wav") + ": ", 0),
        0u)
        << ran.err;
    EXPECT_NE(ran.err.find("; --module takes a build of the module, such as "), std::string::npos)
        << ran.err;
    // The system's reason may end in a period, which must be gone before "; --module takes" is
    // joined to it.
    EXPECT_EQ(ran.err.find(".;"), std::string::npos) << ran.err;
    // Windows has message texts with a %1 in them for the file name, which the caller has to fill
    // in.
    EXPECT_EQ(ran.err.find("%1"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

// The OnMostStartTxStream line counts the bytes handed back when the callback ran: the
// buffers of the reserve, filled 384 and 128 bytes by turns from each 512-byte block, not
// the buffer that followed in the same host call.
TEST_F(SimulatorRun, StreamStartCountsTheBytesSentWhenTheCallbackRan) {
    const Ran ran = simulate({"--duration", "0.1", "--rx-block", "512", "--tx-block", "384",
                              "--pattern", "rt", "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const uint32_t reserve = relay_rules::kPrebufferBlocks;
    // Each 512-byte block fills two transmit buffers, with 384 and then 128 bytes. The reserve
    // therefore takes half as many blocks, rounded up, and sends 512 bytes per pair plus 384 for
    // an odd buffer. With a reserve of 3 that would be 1024 bytes fed and 896 sent; with 4, 1024
    // of each.
    const std::string fed = std::to_string(512 * ((reserve + 1) / 2));
    const std::string sent = std::to_string(512 * (reserve / 2) + 384 * (reserve % 2));
    EXPECT_NE(ran.out.find("OnMostStartTxStream (receive bytes fed " + fed +
                           ", transmit bytes sent " + sent + ")\n"),
              std::string::npos)
        << ran.out;
}

struct HeardCase {
    const char* name;
    // The order is fixed: the test pairs these values by index with its list of flags, so there
    // must be four of them.
    std::vector<std::string> blocks;  // --rx-block, --tx-block, --pattern, --prime
    double seconds;                   // when the call is made, on a receive block boundary
};

void PrintTo(const HeardCase& heard, std::ostream* os) { *os << heard.name; }

class CallHeardEarlier : public ScratchDir, public testing::WithParamInterface<HeardCase> {};

// With fewer transmit buffers than the receive blocks need, received data waits in the
// module and takes a call made later: the call's line gives the output position from
// which it is heard, and the output changes exactly there.
TEST_P(CallHeardEarlier, LineGivesTheOutputPositionWhereTheOutputChanges) {
    const std::vector<int16_t> input = noiseSamples(2 * 8000);
    writeFile(path("in.wav"), stereoWav(input, 8000));
    const double made = GetParam().seconds;
    std::vector<std::string> args{
        path("in.wav"), "-o", path("out.wav"), "--at", std::to_string(made), "volume", "29"};
    const std::vector<std::string> flags{"--rx-block", "--tx-block", "--pattern", "--prime"};
    for (size_t i = 0; i < flags.size(); ++i)
        args.insert(args.end(), {flags[i], GetParam().blocks[i]});
    const Ran ran = simulate(args);
    ASSERT_EQ(ran.status, 0) << ran.err;

    char stamp[32];
    // The width of 9 with three decimals has to match the simulator's own time stamp, for example
    // "[    0.512 s] ", or the line is not found.
    std::snprintf(stamp, sizeof stamp, "[%9.3f s] ", made);
    const std::string line = std::string(stamp) + "OrvaneRx2TxSetVolume(29), heard from output ";
    const size_t at = ran.out.find(line);
    ASSERT_NE(at, std::string::npos) << ran.out;
    // stod reads the number right behind the text and stops at the unit that follows it.
    const double heard = std::stod(ran.out.substr(at + line.size()));
    // Strictly earlier, or the case would not show the waiting data it is there for.
    EXPECT_LT(heard, made);
    // Rounded, since a decimal such as 0.256 has no exact binary form and its product could be cut
    // to the frame before. A position printed in milliseconds is a multiple of 8 frames at this
    // rate, which the block sizes used here keep to: 256 bytes are 64 frames, or 8 ms.
    const auto frame = static_cast<size_t>(std::lround(heard * 8000));
    expectSameSamples(samplesOfOutput(readFile(path("out.wav")), 8000),
                      relayedSamples(input, {{frame, true, 29, 0}}));
}

// In the first case each round brings 512 bytes and takes 256, so the backlog grows all the time;
// 0.512 s is byte 16384, the start of block 32. In the second four blocks of 256 arrive before
// each transmit buffer, and 0.048 s is byte 1536, the start of block 6.
INSTANTIATE_TEST_SUITE_P(
    Patterns, CallHeardEarlier,
    testing::Values(
        // Each receive block needs two transmit buffers and gets one.
        HeardCase{"HalfTheTransmitBuffers", {"512", "256", "rt", "3"}, 0.512},
        // Pre-buffering: the module holds a filled transmit buffer when the call is made.
        HeardCase{"WhilePreBuffering", {"256", "512", "rrrrt", "0"}, 0.048}),
    [](const testing::TestParamInfo<HeardCase>& info) { return info.param.name; });

TEST_F(SimulatorRun, CallsOutOfRangeAreMadeAndSaidToBeIgnored) {
    // Both values lie one past their limit, 151 after 150 and channel 3 after 2. The calls are
    // still made, and the run ends with status 0: being ignored by the module is not an error of
    // the run.
    const Ran ran = simulate({"--duration", "0.5", "-o", path("out.wav"), "--at", "0.1s", "volume",
                              "151", "--at", "0.2s", "mute", "1", "3"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("OrvaneRx2TxSetVolume(151), ignored by the module (volume 0 to 150)\n"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("OrvaneRx2TxMute(1, 3), ignored by the module (channel 0 to 2)\n"),
              std::string::npos)
        << ran.out;
}

// A mute call replaces the one before: muting the right sample unmutes the left.
TEST_F(SimulatorRun, MuteCallReplacesTheOneBefore) {
    const std::vector<int16_t> input = noiseSamples(2 * 8000);
    writeFile(path("in.wav"), stereoWav(input, 8000));
    const Ran ran = simulate({path("in.wav"), "-o", path("out.wav"), "--at", "0.256s", "mute", "1",
                              "0", "--at", "0.512s", "mute", "1", "1"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    std::vector<int16_t> expected = input;
    // 0.256 s and 0.512 s are frames 2048 and 4096. Up to 4096 the left sample, index 2f, is zero,
    // and from there on the right one, index 2f + 1; the other sample of each frame keeps its
    // input value.
    for (size_t f = 2048; f < 8000; ++f) expected[2 * f + (f < 4096 ? 0 : 1)] = 0;
    expectSameSamples(samplesOfOutput(readFile(path("out.wav")), 8000), expected);
}

TEST_F(SimulatorRun, QuietPrintsTheSummaryOnly) {
    const Ran ran = simulate(
        {"-q", "--duration", "0.5", "--at", "0.1s", "volume", "50", "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    // The summary must be the very first output, and the missing "OrvaneRx2Tx" below rules out the
    // call lines as well as the module's own diagnostics.
    EXPECT_EQ(ran.out.rfind("Summary\n", 0), 0u) << ran.out;
    EXPECT_EQ(ran.out.find("OrvaneRx2Tx"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Wrote " + path("out.wav")), std::string::npos) << ran.out;
}

TEST_F(SimulatorRun, VersionIsPrinted) {
    const Ran ran = simulate({"--version"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, std::string("orv-simulator ") + sim::simulatorVersion() + "\n");
    // The comparison above would hold even if both sides said "unknown", so that value is excluded
    // separately.
    EXPECT_NE(std::string(sim::simulatorVersion()), "unknown");
}

// A timeline file as scripts write it, with comments and blank lines, beside --at.
TEST_F(SimulatorRun, TimelineFileAddsItsCallsToThoseOfAt) {
    const std::vector<int16_t> input = noiseSamples(2 * 8000);
    writeFile(path("in.wav"), stereoWav(input, 8000));
    // Holds a comment line, an empty line, a comment behind a call and a Windows line end, each of
    // which the parser has to get past.
    const std::string plan = "# test plan\n\n0.256s volume 50   # half\n0.512s mute 1 2\r\n";
    writeFile(path("plan.txt"), std::vector<uint8_t>(plan.begin(), plan.end()));
    const Ran ran = simulate({path("in.wav"), "-o", path("out.wav"), "--timeline", path("plan.txt"),
                              "--at", "0.768s", "mute", "0", "2"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The third effect comes from --at and ends the mute that the file began, so the two sources
    // must act on one timeline. Channel 2 mutes both channels, here from frame 4096 to 6144.
    expectSameSamples(
        samplesOfOutput(readFile(path("out.wav")), 8000),
        relayedSamples(input, {{2048, true, 50, 0}, {4096, false, 1, 2}, {6144, false, 0, 2}}));
}

TEST_F(SimulatorRun, TimelineFromStandardInput) {
    // A volume out of range leaves its own line in the output, which shows that the entry was read
    // without comparing samples.
    const std::string plan = "0.1s volume 151\n";
    writeFile(path("plan.txt"), std::vector<uint8_t>(plan.begin(), plan.end()));
    std::FILE* input = std::fopen(path("plan.txt").c_str(), "rb");
    ASSERT_NE(input, nullptr);
    const Ran ran =
        simulate({"--timeline", "-", "--duration", "0.5", "-o", path("out.wav")}, input);
    // The test opened the file and closes it, after the run that reads from it and before an
    // ASSERT could leave the function.
    std::fclose(input);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("OrvaneRx2TxSetVolume(151), ignored by the module"), std::string::npos)
        << ran.out;
    // Standard input can serve one reader, so naming it as both input and timeline is refused as a
    // usage error.
    const Ran both = simulate({"-", "--timeline", "-", "-o", path("out.wav")});
    EXPECT_EQ(both.status, sim::kExitUsage);
    EXPECT_NE(both.err.find("both read standard input"), std::string::npos) << both.err;
}

TEST_F(SimulatorRun, TimelineFileErrorNamesTheLine) {
    // The first line is valid, so the message has to count lines to get to 2. A bad entry in a
    // readable file ends with the usage status, unlike a timeline file that is missing, which
    // gives status 1 in the table above.
    const std::string plan = "0.1s volume 50\n0.2s volum 50\n";
    writeFile(path("plan.txt"), std::vector<uint8_t>(plan.begin(), plan.end()));
    const Ran ran = simulate({"--timeline", path("plan.txt"), "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitUsage);
    EXPECT_NE(
        ran.err.find(path("plan.txt") + " line 2: cannot parse timeline entry '0.2s volum 50'"),
        std::string::npos)
        << ran.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}
