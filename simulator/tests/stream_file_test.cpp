// Reading WAV files as they come from recorders and editors, malformed ones included,
// from files and from pipes, block by block.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "simulator/stream_file.h"
#include "simulator/tests/test_support.h"
#include "simulator/wav_file.h"

using namespace simtest;

namespace {

// Two frames: left 0x1234, right -2 (0xFFFE); then left 0x0100, right 0x7FFF.
const std::vector<int16_t> kSamples = {0x1234, -2, 0x0100, 0x7FFF};
// The same frames as stream bytes, big-endian.
const std::vector<uint8_t> kStreamBytes = {0x12, 0x34, 0xFF, 0xFE, 0x01, 0x00, 0x7F, 0xFF};

struct Read {
    std::vector<uint8_t> bytes;
    sim::StreamFormat format;
    bool wav = false;
    std::vector<std::string> warnings;
};

// How the command meets an input: a file by name, which it may go back in; a file by name
// that a pipe carries, which it may not; standard input, which has no name either.
enum class Way { ByName, ThroughAPipe, StandardInput };
const Way kWays[] = {Way::ByName, Way::ThroughAPipe, Way::StandardInput};

std::ostream& operator<<(std::ostream& os, Way way) {
    return os << (way == Way::ByName         ? "by name"
                  : way == Way::ThroughAPipe ? "through a pipe"
                                             : "standard input");
}

// The name messages give the input read `way`.
std::string nameOf(Way way) { return way == Way::StandardInput ? "standard input" : "in.wav"; }

// Reads the whole stream of `file` in blocks of `block` bytes, the `way` the command would.
Read readStream(const std::string& file, Way way, size_t block = 7) {
    std::FILE* handle = std::fopen(file.c_str(), "rb");
    if (handle == nullptr) throw std::runtime_error("cannot open " + file);
    auto input = std::make_unique<sim::ByteInput>(handle, true, way == Way::ByName, nameOf(way));
    std::unique_ptr<sim::StreamSource> source =
        way == Way::StandardInput ? sim::openStandardInput(std::move(input), sim::StreamFormat{})
                                  : sim::openStream(std::move(input), sim::StreamFormat{});
    Read read;
    read.format = source->format();
    read.wav = source->isWav();
    read.warnings = source->takeWarnings();
    std::vector<uint8_t> chunk(block);
    while (!source->atEnd()) {
        const size_t got = source->read(chunk.data(), chunk.size());
        read.bytes.insert(read.bytes.end(), chunk.begin(),
                          chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    for (std::string& warning : source->takeWarnings()) read.warnings.push_back(std::move(warning));
    return read;
}

struct AcceptedWav {
    const char* name;
    std::vector<uint8_t> file;
    size_t warnings;
    bool fromPipe = true;  // also readable without going back
    size_t pipeWarnings = warnings;
};

class ReadsWav : public ScratchDir, public testing::WithParamInterface<AcceptedWav> {};

TEST_P(ReadsWav, AsBigEndianFourChannelStream) {
    writeFile(path("in.wav"), GetParam().file);
    for (const Way way : kWays) {
        const bool byName = way == Way::ByName;
        if (!byName && !GetParam().fromPipe) continue;
        const Read read = readStream(path("in.wav"), way);
        EXPECT_EQ(read.bytes, kStreamBytes) << way;
        EXPECT_TRUE(read.wav) << way;
        EXPECT_EQ(read.format.channels, 4);
        EXPECT_EQ(read.format.frameRate, 44100.0);
        EXPECT_EQ(read.warnings.size(), byName ? GetParam().warnings : GetParam().pipeWarnings)
            << way;
    }
}

// The file with the sizes of its RIFF header and of every chunk from `from` on set to 0, as a
// recorder that stopped before it wrote them leaves it.
std::vector<uint8_t> withSizesOfZero(std::vector<uint8_t> file, const char* from) {
    std::fill(file.begin() + 4, file.begin() + 8, uint8_t{0});
    const auto chunk = std::search(file.begin(), file.end(), from, from + 4);
    std::fill(chunk + 4, chunk + 8, uint8_t{0});
    return file;
}

std::vector<uint8_t> withTrailingBytes(std::vector<uint8_t> data, size_t extra) {
    data.insert(data.end(), extra, 0x55);
    return data;
}

// The file without the pad byte that follows its 3-byte LIST chunk.
std::vector<uint8_t> withoutPadAfterList(std::vector<uint8_t> file) {
    const auto list =
        std::search(file.begin(), file.end(), std::begin("LIST"), std::begin("LIST") + 4);
    file.erase(list + 8 + 3);
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadsWav,
    testing::Values(
        AcceptedWav{"Plain", stereoWav(kSamples, 44100), 0},
        AcceptedWav{
            "Extensible",
            riff({chunk("fmt ", extensibleFmtBody(1, 44100)), chunk("data", pcmData(kSamples))}),
            0},
        // An odd-sized chunk is followed by a pad byte that is not part of the next chunk.
        AcceptedWav{"OddChunkBeforeData",
                    riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("LIST", {1, 2, 3}),
                          chunk("data", pcmData(kSamples))}),
                    0},
        AcceptedWav{
            "DataBeforeFmt",
            riff({chunk("data", pcmData(kSamples)), chunk("fmt ", fmtBody(1, 2, 44100, 16))}), 0,
            false},
        AcceptedWav{"FmtWithExtraBytes",
                    riff({chunk("fmt ", withTrailingBytes(fmtBody(1, 2, 44100, 16), 2)),
                          chunk("data", pcmData(kSamples))}),
                    0},
        // A recorder that never fixed the size up: the data runs to the end of the file. On a
        // pipe that size says the length was not known, which is no fault.
        AcceptedWav{"DataSizePastTheEnd",
                    riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)),
                          chunk("data", pcmData(kSamples), 0xFFFFFFFF)}),
                    1, true, 0},
        // On a pipe, a size past the end is the writer's placeholder: to the end of the stream.
        AcceptedWav{
            "DataCutShort",
            riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("data", pcmData(kSamples), 100)}),
            1, true, 0},
        // Writers that leave out the pad byte after an odd-sized chunk: the next chunk is
        // found either way.
        AcceptedWav{
            "OddChunkWithoutItsPad",
            withoutPadAfterList(riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)),
                                      chunk("LIST", {1, 2, 3}), chunk("data", pcmData(kSamples))})),
            0},
        // A recorder that stopped before it wrote the lengths: the audio that follows is
        // relayed, with a warning from a file, from a stream as a length not known.
        AcceptedWav{"LengthsOfZero", withSizesOfZero(stereoWav(kSamples, 44100), "data"), 1, true,
                    0},
        AcceptedWav{"PartialTrailingFrame",
                    riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)),
                          chunk("data", withTrailingBytes(pcmData(kSamples), 2))}),
                    1}),
    [](const testing::TestParamInfo<AcceptedWav>& info) { return info.param.name; });

struct RefusedWav {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
};

std::vector<uint8_t> cutTo(std::vector<uint8_t> file, size_t size) {
    file.resize(size);
    return file;
}

// The file with its fmt chunk's block-align field set to `align`.
std::vector<uint8_t> withBlockAlign(std::vector<uint8_t> file, uint16_t align) {
    file[32] = static_cast<uint8_t>(align);
    file[33] = static_cast<uint8_t>(align >> 8);
    return file;
}

class RefusesWav : public ScratchDir, public testing::WithParamInterface<RefusedWav> {};

// By name, through a pipe and on standard input alike, with the cause in the message.
TEST_P(RefusesWav, WithAMessageNamingTheFile) {
    writeFile(path("in.wav"), GetParam().file);
    for (const Way way : kWays) {
        try {
            readStream(path("in.wav"), way);
            ADD_FAILURE() << "accepted " << way;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            std::string message = GetParam().message;
            if (message.rfind("in.wav", 0) == 0) message.replace(0, 6, nameOf(way));
            EXPECT_EQ(what.rfind(nameOf(way), 0), 0u) << what;
            EXPECT_NE(what.find(message), std::string::npos) << what;
        }
    }
}

// The file with its fmt chunk's sample rate set to `rate`.
std::vector<uint8_t> withRate(std::vector<uint8_t> file, uint32_t rate) {
    for (int i = 0; i < 4; ++i) file[24 + i] = static_cast<uint8_t>(rate >> (8 * i));
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusesWav,
    testing::Values(
        RefusedWav{
            "NotRiff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "is not a WAV file"},
        RefusedWav{"TooShort", {'R', 'I', 'F', 'F'}, "is not a WAV file"},
        RefusedWav{
            "Mono",
            riff({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", pcmData(kSamples))}),
            "in.wav is 16-bit PCM, 1 channel at 44100 Hz, not 16-bit PCM stereo; the simulator "
            "takes 16-bit PCM "
            "stereo WAV files (any audio editor or converter makes one), or raw stream bytes with "
            "--channels"},
        RefusedWav{
            "TwentyFourBit",
            riff({chunk("fmt ", fmtBody(1, 2, 44100, 24)), chunk("data", pcmData(kSamples))}),
            "is 24-bit PCM, 2 channels at 44100 Hz, not 16-bit PCM stereo"},
        RefusedWav{
            "Float",
            riff({chunk("fmt ", fmtBody(3, 2, 44100, 32)), chunk("data", pcmData(kSamples))}),
            "is 32-bit floating point, 2 channels at 44100 Hz, not 16-bit PCM stereo"},
        RefusedWav{
            "ExtensibleFloat",
            riff({chunk("fmt ", extensibleFmtBody(3, 44100)), chunk("data", pcmData(kSamples))}),
            "floating point, 2 channels at 44100 Hz, not 16-bit PCM stereo"},
        RefusedWav{
            "ExtensibleCut",
            riff({chunk("fmt ", fmtBody(0xFFFE, 2, 44100, 16)), chunk("data", pcmData(kSamples))}),
            "extensible fmt chunk is too short"},
        RefusedWav{"NoData", riff({chunk("fmt ", fmtBody(1, 2, 44100, 16))}), "has no data chunk"},
        RefusedWav{"NoFmt", riff({chunk("data", pcmData(kSamples))}), "has no fmt chunk"},
        RefusedWav{"FmtPastTheEnd", riff({chunk("fmt ", fmtBody(1, 2, 44100, 16), 400)}),
                   "fmt chunk runs past the end"},
        RefusedWav{"FmtTooShort",
                   riff({chunk("fmt ", {1, 0, 2, 0}), chunk("data", pcmData(kSamples))}),
                   "fmt chunk is too short"},
        RefusedWav{"BlockAlignOfThree",
                   withBlockAlign(riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)),
                                        chunk("data", pcmData(kSamples))}),
                                  3),
                   "in.wav is 16-bit PCM stereo, but its fmt chunk gives a block align of 3 bytes "
                   "per frame "
                   "instead of 4; the file is damaged"},
        RefusedWav{"RateZero",
                   riff({chunk("fmt ", fmtBody(1, 2, 0, 16)), chunk("data", pcmData(kSamples))}),
                   "sample rate of 0"},
        // As --rate is, a rate the output's byte rate could not count.
        RefusedWav{"RateOfAllOnes", withRate(stereoWav(kSamples, 44100), 0xFFFFFFFFu),
                   ": the WAV file gives a sample rate of 4294967295 Hz; the simulator "
                   "takes 1 to 1000000 Hz"},
        RefusedWav{"RateJustAboveTheLimit", withRate(stereoWav(kSamples, 44100), 1000001),
                   "sample rate of 1000001 Hz; the simulator takes 1 to 1000000 Hz"},
        // A WAV file's kin, and one cut short, say what they are.
        RefusedWav{"Rifx",
                   {'R', 'I', 'F', 'X', 36, 0, 0, 0, 'W', 'A', 'V', 'E'},
                   "is not a WAV file: it is a RIFX file, of big-endian samples"},
        RefusedWav{"Rf64",
                   {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},
                   "is not a WAV file: it is an RF64 file, the form of WAV files past 4 GiB"},
        RefusedWav{"RiffOfAnotherForm",
                   {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
                   "is not a WAV file: it is a RIFF file of the form 'AVI '"},
        RefusedWav{"CutInTheRiffHeader",
                   {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A'},
                   "is not a WAV file: it ends after 10 bytes, inside the RIFF header a "
                   "WAV file begins with; the file is cut short"},
        RefusedWav{"CutAfterTheRiffHeader",
                   {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'},
                   ": the WAV file ends after its RIFF header, before any chunk"},
        RefusedWav{"CutInAChunkHeader", cutTo(stereoWav(kSamples, 44100), 19),
                   ": the WAV file ends inside the header of a chunk, at byte 12; the file "
                   "is cut short"},
        RefusedWav{
            "ChunkPastTheEndBeforeFmt",
            riff({chunk("LIST", {1, 2}, 0xFFFFFFFFu), chunk("fmt ", fmtBody(1, 2, 44100, 16)),
                  chunk("data", pcmData(kSamples))}),
            ": the WAV file's LIST chunk claims 4294967295 bytes but only 42 follow, "
            "before any fmt chunk; the file is damaged or cut short"},
        RefusedWav{"ChunkPastTheEndBeforeData",
                   riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("LIST", {1, 2}, 1000)}),
                   "the WAV file's LIST chunk claims 1000 bytes but only 2 follow, before any "
                   "data chunk"},
        RefusedWav{"DataPastTheEndBeforeFmt", riff({chunk("data", pcmData(kSamples), 1000)}),
                   "the WAV file's data chunk claims 1000 bytes but only 8 follow, before any "
                   "fmt chunk"}),
    [](const testing::TestParamInfo<RefusedWav>& info) { return info.param.name; });

using WavStream = ScratchDir;

// Standard input cannot go back to a data chunk that came before the fmt chunk.
TEST_F(WavStream, DataBeforeFmtIsRefusedFromAPipe) {
    writeFile(path("in.wav"),
              riff({chunk("data", pcmData(kSamples)), chunk("fmt ", fmtBody(1, 2, 44100, 16))}));
    for (const Way way : {Way::ThroughAPipe, Way::StandardInput}) {
        try {
            readStream(path("in.wav"), way);
            ADD_FAILURE() << "accepted " << way;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(
                          "the WAV fmt chunk comes after the data chunk, and standard input cannot "
                          "go back to the data; give the file by name"),
                      std::string::npos)
                << e.what();
        }
    }
}

// Standard input, which has no name, is raw unless it begins as a RIFF file does.
TEST_F(WavStream, StandardInputIsRawUnlessItBeginsAsARiffFile) {
    for (const std::vector<uint8_t>& raw :
         {std::vector<uint8_t>{'R', 'I', 'F', 'A', 1, 2}, std::vector<uint8_t>{'W', 'A', 'V', 'E'},
          std::vector<uint8_t>{0, 'R', 'I', 'F', 'F'}}) {
        writeFile(path("in.raw"), raw);
        const Read read = readStream(path("in.raw"), Way::StandardInput);
        EXPECT_FALSE(read.wav);
        EXPECT_EQ(read.bytes, raw);
    }
}

// An empty data chunk before its fmt chunk stays empty: what follows it is no audio.
TEST_F(WavStream, EmptyDataChunkBeforeFmtHoldsNoData) {
    writeFile(path("in.wav"), riff({chunk("data", {}), chunk("fmt ", fmtBody(1, 2, 44100, 16))}));
    const Read read = readStream(path("in.wav"), Way::ByName);
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_TRUE(read.warnings.empty());
}

TEST_F(WavStream, RateAtTheLimitIsTaken) {
    writeFile(path("in.wav"), stereoWav(kSamples, 1000000));
    EXPECT_EQ(readStream(path("in.wav"), Way::ByName).format.frameRate, 1.0e6);
}

// A long file read in blocks that do not divide the file's chunks, its data starting at an
// odd offset: every sample arrives big-endian, in order.
TEST_F(WavStream, LongFileAcrossReadChunks) {
    std::vector<int16_t> samples(2 * 70001);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 40503u);
    writeFile(path("in.wav"), riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)),
                                    chunk("LIST", {1, 2, 3}), chunk("data", pcmData(samples))}));
    std::vector<uint8_t> expected;
    for (int16_t sample : samples) {
        expected.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
        expected.push_back(static_cast<uint8_t>(sample));
    }
    for (const Way way : kWays) {
        const Read read = readStream(path("in.wav"), way, 4093);
        EXPECT_EQ(read.bytes, expected) << way;
        EXPECT_TRUE(read.warnings.empty());
    }
}

TEST_F(WavStream, RawFileIsReadAsItIs) {
    const std::vector<uint8_t> raw = {'R', 'I', 'F', 'X', 1, 2, 3, 4, 5};
    writeFile(path("in.raw"), raw);
    std::unique_ptr<sim::StreamSource> source =
        sim::openStreamFile(path("in.raw"), sim::StreamFormat{6, 1000.0});
    EXPECT_FALSE(source->isWav());
    EXPECT_EQ(source->format().channels, 6);
    ASSERT_TRUE(source->expectedBytes().has_value());
    EXPECT_EQ(*source->expectedBytes(), raw.size());
    std::vector<uint8_t> bytes(16);
    bytes.resize(source->read(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, raw);
    EXPECT_TRUE(source->atEnd());
}

TEST_F(WavStream, HeaderAndSwappedSamplesReadBackToTheSameStream) {
    std::vector<uint8_t> data = kStreamBytes;
    sim::swapSampleBytes(data.data(), data.size());
    EXPECT_EQ(data, pcmData(kSamples));
    std::vector<uint8_t> file = sim::wavHeader(static_cast<uint32_t>(data.size()), 22050);
    file.insert(file.end(), data.begin(), data.end());
    EXPECT_EQ(file, stereoWav(kSamples, 22050));
    writeFile(path("out.wav"), file);
    const Read read = readStream(path("out.wav"), Way::ByName);
    EXPECT_EQ(read.bytes, kStreamBytes);
    EXPECT_EQ(read.format.frameRate, 22050.0);
}

}  // namespace
