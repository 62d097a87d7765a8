// Reading WAV files as they come from recorders and editors, malformed ones included.
#include <stdexcept>

#include "simulator/stream_file.h"
#include "simulator/tests/test_support.h"

using namespace simtest;

namespace {

// Two frames: left 0x1234, right -2 (0xFFFE); then left 0x0100, right 0x7FFF.
const std::vector<int16_t> kSamples = {0x1234, -2, 0x0100, 0x7FFF};
// The same frames as stream bytes, big-endian.
const std::vector<uint8_t> kStreamBytes = {0x12, 0x34, 0xFF, 0xFE, 0x01, 0x00, 0x7F, 0xFF};

struct AcceptedWav {
    const char* name;
    std::vector<uint8_t> file;
    size_t warnings;
};

class ReadsWav : public testing::TestWithParam<AcceptedWav> {};

TEST_P(ReadsWav, AsBigEndianFourChannelStream) {
    const sim::LoadedStream loaded = sim::parseWav(GetParam().file, "in.wav");
    EXPECT_EQ(loaded.stream.bytes, kStreamBytes);
    EXPECT_EQ(loaded.stream.channels, 4);
    EXPECT_EQ(loaded.stream.frameRate, 44100.0);
    EXPECT_EQ(loaded.warnings.size(), GetParam().warnings);
}

std::vector<uint8_t> withTrailingBytes(std::vector<uint8_t> data, size_t extra) {
    data.insert(data.end(), extra, 0x55);
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadsWav,
    testing::Values(
        AcceptedWav{"Plain", stereoWav(kSamples, 44100), 0},
        AcceptedWav{"Extensible", riff({chunk("fmt ", extensibleFmtBody(1, 44100)), chunk("data", pcmData(kSamples))}), 0},
        // An odd-sized chunk is followed by a pad byte that is not part of the next chunk.
        AcceptedWav{"OddChunkBeforeData",
                    riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("LIST", {1, 2, 3}), chunk("data", pcmData(kSamples))}),
                    0},
        AcceptedWav{"DataBeforeFmt", riff({chunk("data", pcmData(kSamples)), chunk("fmt ", fmtBody(1, 2, 44100, 16))}), 0},
        AcceptedWav{"FmtWithExtraBytes", riff({chunk("fmt ", withTrailingBytes(fmtBody(1, 2, 44100, 16), 2)),
                                               chunk("data", pcmData(kSamples))}),
                    0},
        // A recorder that never fixed the size up: the data runs to the end of the file.
        AcceptedWav{"DataSizePastTheEnd",
                    riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("data", pcmData(kSamples), 0xFFFFFFFF)}), 1},
        AcceptedWav{"PartialTrailingFrame",
                    riff({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("data", withTrailingBytes(pcmData(kSamples), 2))}),
                    1}),
    [](const testing::TestParamInfo<AcceptedWav>& info) { return info.param.name; });

struct RefusedWav {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
};

class RefusesWav : public testing::TestWithParam<RefusedWav> {};

TEST_P(RefusesWav, WithAMessageNamingTheFile) {
    try {
        sim::parseWav(GetParam().file, "in.wav");
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("in.wav", 0), 0u) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusesWav,
    testing::Values(
        RefusedWav{"NotRiff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "is not a WAV file"},
        RefusedWav{"TooShort", {'R', 'I', 'F', 'F'}, "is not a WAV file"},
        RefusedWav{"Mono", riff({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", pcmData(kSamples))}),
                   "is not 16-bit PCM stereo (format 1, 1 channels, 16 bits)"},
        RefusedWav{"TwentyFourBit", riff({chunk("fmt ", fmtBody(1, 2, 44100, 24)), chunk("data", pcmData(kSamples))}),
                   "is not 16-bit PCM stereo"},
        RefusedWav{"Float", riff({chunk("fmt ", fmtBody(3, 2, 44100, 32)), chunk("data", pcmData(kSamples))}),
                   "is not 16-bit PCM stereo (format 3"},
        RefusedWav{"ExtensibleFloat",
                   riff({chunk("fmt ", extensibleFmtBody(3, 44100)), chunk("data", pcmData(kSamples))}),
                   "is not 16-bit PCM stereo"},
        RefusedWav{"ExtensibleCut", riff({chunk("fmt ", fmtBody(0xFFFE, 2, 44100, 16)), chunk("data", pcmData(kSamples))}),
                   "extensible fmt chunk is too short"},
        RefusedWav{"NoData", riff({chunk("fmt ", fmtBody(1, 2, 44100, 16))}), "has no data chunk"},
        RefusedWav{"NoFmt", riff({chunk("data", pcmData(kSamples))}), "has no fmt chunk"},
        RefusedWav{"FmtPastTheEnd", riff({chunk("fmt ", fmtBody(1, 2, 44100, 16), 400)}), "fmt chunk runs past the end"},
        RefusedWav{"FmtTooShort", riff({chunk("fmt ", {1, 0, 2, 0}), chunk("data", pcmData(kSamples))}),
                   "fmt chunk is too short"},
        RefusedWav{"RateZero", riff({chunk("fmt ", fmtBody(1, 2, 0, 16)), chunk("data", pcmData(kSamples))}),
                   "sample rate of 0"}),
    [](const testing::TestParamInfo<RefusedWav>& info) { return info.param.name; });

TEST(WavFile, HeaderAndSwappedSamplesReadBackToTheSameStream) {
    std::vector<uint8_t> data = kStreamBytes;
    sim::swapSampleBytes(data);
    EXPECT_EQ(data, pcmData(kSamples));
    std::vector<uint8_t> file = sim::wavHeader(static_cast<uint32_t>(data.size()), 22050);
    file.insert(file.end(), data.begin(), data.end());
    EXPECT_EQ(file, stereoWav(kSamples, 22050));
    const sim::LoadedStream loaded = sim::parseWav(file, "out.wav");
    EXPECT_EQ(loaded.stream.bytes, kStreamBytes);
    EXPECT_EQ(loaded.stream.frameRate, 22050.0);
}

}  // namespace
