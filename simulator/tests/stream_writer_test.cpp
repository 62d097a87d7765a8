// The transmit stream written as a WAV file: at most what a WAV file's header can count,
// refused as soon as it is known to be longer, into a file alike by length known or not;
// a stream to standard output runs on past it.
#include <cstdio>

#include "simulator/output_file.h"
#include "simulator/stream_writer.h"
#include "simulator/tests/test_support.h"

using namespace simtest;

namespace {

using WavLimit = ScratchDir;

// A small limit stands for the 4 GiB of a WAV file.
constexpr uint64_t kLimit = 8;
const std::vector<uint8_t> kFrames = {1, 2, 3, 4, 5, 6, 7, 8};

TEST_F(WavLimit, KnownLengthPastTheLimitIsRefusedAtOnce) {
    {
        sim::OutputFile file(path("out.wav"), nullptr);
        try {
            sim::StreamWriter writer(file, true, 8000, kLimit + 4, true, kLimit);
            ADD_FAILURE() << "accepted";
        } catch (const sim::StreamTooLong& e) {
            EXPECT_STREQ(e.what(),
                         "the stream is too long for a WAV file, which holds at most 8 bytes of "
                         "samples (it holds 12 bytes); name the output without .wav for raw "
                         "bytes");
        }
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// A stream of unknown length, or one longer than it said, fails when it would pass the
// limit, not a byte later; up to the limit it is written.
TEST_F(WavLimit, StreamPassingTheLimitIsRefusedAsItPasses) {
    for (const bool lengthKnown : {false, true}) {
        sim::OutputFile file(path("out.wav"), nullptr);
        sim::StreamWriter writer(file, true, 8000,
                                 lengthKnown ? std::optional<uint64_t>{4} : std::nullopt,
                                 lengthKnown, kLimit);
        writer.write(kFrames.data(), 7);
        writer.write(kFrames.data(), 1);
        EXPECT_THROW(writer.write(kFrames.data(), 1), sim::StreamTooLong) << lengthKnown;
        EXPECT_EQ(writer.bytes(), kLimit);
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// A raw output, and a WAV stream on standard output, take any length.
TEST_F(WavLimit, RawOutputAndStandardOutputTakeAnyLength) {
    std::FILE* out = std::fopen(path("stdout.wav").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    {
        sim::OutputFile raw(path("out.raw"), nullptr);
        sim::OutputFile standard("-", out);
        sim::StreamWriter rawWriter(raw, false, 8000, 2 * kLimit, true, kLimit);
        sim::StreamWriter wavWriter(standard, true, 8000, 2 * kLimit, true, kLimit);
        for (int i = 0; i < 2; ++i) {
            rawWriter.write(kFrames.data(), kFrames.size());
            wavWriter.write(kFrames.data(), kFrames.size());
        }
        EXPECT_EQ(rawWriter.finish(), "");
        EXPECT_EQ(wavWriter.finish(),
                  "standard output: the transmit stream is too long for a WAV header (16 "
                  "bytes); the header gives 8");
        sim::commitOutputs({&raw, &standard});
    }
    std::fclose(out);
    EXPECT_EQ(readFile(path("out.raw")).size(), 2 * kLimit);
    EXPECT_EQ(readFile(path("stdout.wav")).size(), 44 + 2 * kLimit);
}

}  // namespace
