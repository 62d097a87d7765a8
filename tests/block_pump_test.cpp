// The block pump: where received bytes land in transmit buffers, and what volume and mute
// make of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "host/relay_rules.h"
#include "noise.h"
#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::join;
using relay_fixture::kByteStream;
using relay_fixture::kMarker;
using relay_fixture::kSampleStream;
using relay_fixture::RelayTest;
using relay_fixture::slice;

class BlockPump : public RelayTest {};

using Trace = std::vector<std::string>;

TEST_F(BlockPump, EqualSizesFillOneBufferFromOneBlock) {
    startStreaming(kByteStream);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        host.log.clear();
        feedTx("T" + n, 16);
        feedRx("R" + n, counting(16, static_cast<uint8_t>(16 * i)));
        EXPECT_EQ(trace(), (Trace{"rx R" + n + " 16", "tx T" + n + " 16"}));
        EXPECT_EQ(contents("T" + n), counting(16, static_cast<uint8_t>(16 * i)));
    }
}

class LargerBlocksThanBuffers : public RelayTest, public testing::WithParamInterface<bool> {};

TEST_P(LargerBlocksThanBuffers, Blocks512IntoBuffers384) {
    const bool secondQueued = GetParam();
    startStreaming(kByteStream);
    const Bytes r1 = counting(512);
    const Bytes r2 = counting(512, 0x80);
    feedRx("R1", r1);
    if (secondQueued) feedRx("R2", r2);

    feedTx("T1", 384);
    EXPECT_EQ(trace(), (Trace{"tx T1 384"}));
    EXPECT_EQ(contents("T1"), slice(r1, 0, 384));

    host.log.clear();
    feedTx("T2", 384);
    if (secondQueued) {
        EXPECT_EQ(trace(), (Trace{"rx R1 512", "tx T2 384"}));
        EXPECT_EQ(contents("T2"), join({slice(r1, 384, 512), slice(r2, 0, 256)}));
        // R2 was left at the head with 256 bytes taken.
        host.log.clear();
        feedTx("T3", 384);
        EXPECT_EQ(trace(), (Trace{"rx R2 512", "tx T3 256"}));
        EXPECT_EQ(contents("T3", 256), slice(r2, 256, 512));
    } else {
        EXPECT_EQ(trace(), (Trace{"rx R1 512", "tx T2 128"}));
        EXPECT_EQ(contents("T2"), join({slice(r1, 384, 512), Bytes(256, kMarker)}));
    }
}

INSTANTIATE_TEST_SUITE_P(SecondBlockQueuedOrNot, LargerBlocksThanBuffers, testing::Bool());

TEST_F(BlockPump, OneBufferTakesSeveralBlocksInOrder) {
    startStreaming(kByteStream);
    const Bytes r1 = counting(100);
    const Bytes r2 = counting(100, 100);
    const Bytes r3 = counting(500, 200);
    feedRx("R1", r1);
    feedRx("R2", r2);
    feedRx("R3", r3);
    feedTx("T", 384);
    EXPECT_EQ(trace(), (Trace{"rx R1 100", "rx R2 100", "tx T 384"}));
    EXPECT_EQ(contents("T"), join({r1, r2, slice(r3, 0, 184)}));

    host.log.clear();
    feedTx("U", 316);
    EXPECT_EQ(trace(), (Trace{"rx R3 500", "tx U 316"}));
    EXPECT_EQ(contents("U"), slice(r3, 184, 500));
}

struct SampleCase {
    int32_t volume;
    uint8_t inHigh, inLow;
    uint8_t outHigh, outLow;
};

class SampleArithmetic : public RelayTest, public testing::WithParamInterface<SampleCase> {};

// Each sample twice, as one frame, and 41 times in one piece, so that the vector bodies take
// the leading 80 bytes and the plain tail the last sample.
TEST_P(SampleArithmetic, ScalesTruncatesAndWraps) {
    const SampleCase c = GetParam();
    startStreaming(kSampleStream);
    host.setVolume(c.volume);
    for (const size_t samples : {2, 41}) {
        const std::string n = std::to_string(samples);
        Bytes in;
        Bytes out;
        for (size_t i = 0; i < samples; ++i) {
            in.insert(in.end(), {c.inHigh, c.inLow});
            out.insert(out.end(), {c.outHigh, c.outLow});
        }
        host.log.clear();
        feedTx("T" + n, in.size());
        feedRx("R" + n, in);
        const std::string length = " " + std::to_string(in.size());
        EXPECT_EQ(trace(), (Trace{"rx R" + n + length, "tx T" + n + length}));
        EXPECT_EQ(contents("T" + n), out) << samples << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, SampleArithmetic,
    testing::Values(SampleCase{50, 0x40, 0x00, 0x20, 0x00}, SampleCase{50, 0xC0, 0x00, 0xE0, 0x00},
                    // -3 halves to -1: truncation toward zero.
                    SampleCase{50, 0xFF, 0xFD, 0xFF, 0xFF}, SampleCase{50, 0x00, 0x03, 0x00, 0x01},
                    SampleCase{50, 0xFF, 0xFF, 0x00, 0x00},
                    // 30000 * 1.5 and -32768 * 1.5 wrap around 16 bits.
                    SampleCase{150, 0x75, 0x30, 0xAF, 0xC8},
                    SampleCase{150, 0x80, 0x00, 0x40, 0x00},
                    // 100 * 0.29 lies just below 29.
                    SampleCase{29, 0x00, 0x64, 0x00, 0x1C}, SampleCase{100, 0x80, 0x01, 0x80, 0x01},
                    SampleCase{100, 0x12, 0x34, 0x12, 0x34},
                    SampleCase{0, 0x7F, 0xFF, 0x00, 0x00}));

TEST_F(BlockPump, EverySampleAtEveryScriptVolumeIsScaledExactly) {
    startStreaming(kSampleStream);
    constexpr size_t kBytes = 2 * 65536;
    Bytes all(kBytes);
    for (size_t s = 0; s < 65536; ++s) {
        all[2 * s] = static_cast<uint8_t>(s >> 8);
        all[2 * s + 1] = static_cast<uint8_t>(s);
    }
    make("R", all);
    make("T", kBytes);
    const Trace oneBuffer{"rx R " + std::to_string(kBytes), "tx T " + std::to_string(kBytes)};
    for (int32_t volume = 0; volume <= relay_rules::kMaxVolumePercent; ++volume) {
        host.setVolume(volume);
        host.log.clear();
        putTx("T");
        putRx("R");
        ASSERT_EQ(trace(), oneBuffer) << "volume " << volume;
        const Bytes out = contents("T");
        const double factor = *relay_rules::volumeFactor(volume);
        for (size_t s = 0; s < 65536; ++s) {
            const auto sample = static_cast<int16_t>(static_cast<uint16_t>(s));
            const uint16_t expected = relay_rules::scaledSample(all[2 * s], all[2 * s + 1], factor);
            const auto got = static_cast<uint16_t>((out[2 * s] << 8) | out[2 * s + 1]);
            ASSERT_EQ(got, expected) << "volume " << volume << ", sample " << sample;
        }
    }
}

struct MuteCase {
    int32_t channels;
    int32_t mute;
    int32_t muteChannel;
    int32_t volume;
    Bytes frameOut;  // what the frame 40 00 C0 00 becomes
};

class MuteSettings : public RelayTest, public testing::WithParamInterface<MuteCase> {};

TEST_P(MuteSettings, MuteAppliesByChannelCount) {
    const MuteCase& c = GetParam();
    startStreaming(c.channels);
    host.mute(c.mute, c.muteChannel);
    host.setVolume(c.volume);
    const Bytes frame{0x40, 0x00, 0xC0, 0x00};
    feedTx("T", 12);
    feedRx("R", join({frame, frame, frame}));
    EXPECT_EQ(contents("T"), join({c.frameOut, c.frameOut, c.frameOut}));
}

const Bytes kUnchanged{0x40, 0x00, 0xC0, 0x00};
const Bytes kSilent{0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    ChannelsAndMutes, MuteSettings,
    testing::Values(MuteCase{4, 1, 0, 50, {0x00, 0x00, 0xE0, 0x00}},
                    MuteCase{4, 1, 1, 50, {0x20, 0x00, 0x00, 0x00}}, MuteCase{4, 1, 2, 50, kSilent},
                    MuteCase{4, 1, 0, 100, {0x00, 0x00, 0xC0, 0x00}},
                    MuteCase{4, 1, 1, 100, {0x40, 0x00, 0x00, 0x00}},
                    MuteCase{4, 0, 2, 50, {0x20, 0x00, 0xE0, 0x00}},
                    MuteCase{2, 1, 0, 50, kUnchanged}, MuteCase{2, 1, 1, 50, kUnchanged},
                    MuteCase{2, 1, 2, 50, kSilent}, MuteCase{6, 1, 1, 150, kUnchanged},
                    MuteCase{6, 1, 2, 100, kSilent}, MuteCase{1, 1, 0, 50, kUnchanged},
                    MuteCase{0, 1, 1, 50, kUnchanged}, MuteCase{0, 1, 2, 150, kSilent}));

using relay_rules::kNoMute;
using test_noise::noise;

// The plain rules for one piece on a stream of `channels` at `volume` percent.
Bytes plainPiece(const Bytes& in, int32_t channels, int32_t volume, int32_t mute) {
    Bytes out(in.size());
    relay_rules::writePiece(out.data(), in.data(), static_cast<uint32_t>(in.size()),
                            channels == relay_rules::kSampleChannels,
                            *relay_rules::volumeFactor(volume), mute);
    return out;
}

// Received block sizes and transmit buffer sizes, of equal sums.
struct PieceLayout {
    std::vector<uint32_t> blocks;
    std::vector<uint32_t> buffers;
};

// Pieces across the vector widths, odd and even, some starting at an odd place of their
// buffer or of their block, for every volume and mute on both kinds of stream: what is sent
// is the received data by the plain rules, piece by piece.
using PieceCase = std::tuple<int32_t, int32_t, int32_t>;  // channels, volume, mute

class LongPieces : public RelayTest, public testing::WithParamInterface<PieceCase> {};

TEST_P(LongPieces, FollowThePlainRules) {
    const auto [channels, volume, mute] = GetParam();
    startStreaming(channels);
    host.setVolume(volume);
    if (mute != kNoMute) host.mute(1, mute);
    const PieceLayout layouts[] = {
        {{16}, {16}},
        {{17}, {17}},
        {{31}, {31}},
        {{32}, {32}},
        {{33}, {33}},
        {{48}, {48}},
        {{63}, {63}},
        {{64}, {64}},
        {{65}, {65}},
        {{130}, {130}},
        {{257}, {257}},
        // The second piece starts at byte 7 of the buffer.
        {{7, 61}, {68}},
        // The second piece starts at byte 37 of the block.
        {{100}, {37, 63}},
    };
    uint32_t seed = 1;
    for (const PieceLayout& layout : layouts) {
        const std::string at = std::to_string(seed);
        host.log.clear();
        // Every piece ends where its block or its buffer ends.
        std::vector<Bytes> blocks;
        std::vector<uint32_t> blockEnds;
        uint32_t total = 0;
        for (size_t i = 0; i < layout.blocks.size(); ++i) {
            blocks.push_back(noise(layout.blocks[i], seed++));
            total += layout.blocks[i];
            blockEnds.push_back(total);
            feedRx("R" + at + "." + std::to_string(i), blocks.back());
        }
        const Bytes stream = [&] {
            Bytes all;
            for (const Bytes& block : blocks) all.insert(all.end(), block.begin(), block.end());
            return all;
        }();
        Bytes expected;
        uint32_t from = 0;
        for (size_t i = 0; i < layout.buffers.size(); ++i) {
            feedTx("T" + at + "." + std::to_string(i), layout.buffers[i]);
            const uint32_t bufferEnd = from + layout.buffers[i];
            while (from < bufferEnd) {
                uint32_t to = bufferEnd;
                for (const uint32_t end : blockEnds) {
                    if (end > from && end < to) to = end;
                }
                const Bytes piece = plainPiece(slice(stream, from, to), channels, volume, mute);
                expected.insert(expected.end(), piece.begin(), piece.end());
                from = to;
            }
        }
        EXPECT_EQ(host.log.returnsOf(kOrvReceive).size(), layout.blocks.size()) << at;
        EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), layout.buffers.size()) << at;
        EXPECT_EQ(sentBytes(), expected) << "blocks of layout " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, LongPieces,
                         testing::Combine(testing::Values(4, 2), testing::Values(100, 50, 29, 150),
                                          testing::Values(kNoMute, 0, 1, 2)),
                         [](const testing::TestParamInfo<PieceCase>& info) {
                             const int32_t mute = std::get<2>(info.param);
                             return "Channels" + std::to_string(std::get<0>(info.param)) +
                                    "Volume" + std::to_string(std::get<1>(info.param)) +
                                    (mute == kNoMute ? std::string("Unmuted")
                                                     : "Mute" + std::to_string(mute));
                         });

// A long copy into a transmit buffer that lies just past its received block modulo the
// 4 KiB page, where the module copies with vector moves of its own: the bytes arrive
// unchanged and nothing beside the buffer is written.
class NearbyBuffers : public RelayTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(NearbyBuffers, LongCopyArrivesUnchanged) {
    constexpr uint32_t kLength = 5001;
    constexpr uint32_t kPage = 4096;
    startStreaming(kSampleStream);
    const Bytes received = noise(kLength, GetParam());
    uint8_t* const arena = make("arena", 4 * kPage);
    std::copy(received.begin(), received.end(), arena);
    uint8_t* const buffer = arena + 2 * kPage + GetParam();
    EXPECT_EQ(host.tx->PutBlock(buffer, kLength, 0, 0, 0, 0), kOrvOk);
    EXPECT_EQ(host.rx->PutBlock(arena, kLength, 0, 0, 0, 0), kOrvOk);
    ASSERT_EQ(host.log.returnsOf(kOrvTransmit).size(), 1u);
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit)[0].length, kLength);
    const Bytes all = contents("arena");
    EXPECT_EQ(slice(all, 2 * kPage + GetParam(), 2 * kPage + GetParam() + kLength), received);
    EXPECT_EQ(all[2 * kPage + GetParam() - 1], kMarker);
    EXPECT_EQ(all[2 * kPage + GetParam() + kLength], kMarker);
}

INSTANTIATE_TEST_SUITE_P(Distances, NearbyBuffers, testing::Values(1u, 16u, 33u, 63u));

TEST_F(BlockPump, FramePhaseRestartsAtEveryPiece) {
    startStreaming(kSampleStream);
    host.mute(1, 1);
    // Two blocks of three samples into one buffer: the second piece starts on a first sample.
    feedRx("R1", Bytes{0x01, 0x01, 0x02, 0x02, 0x03, 0x03});
    feedRx("R2", Bytes{0x04, 0x04, 0x05, 0x05, 0x06, 0x06});
    feedTx("T", 12);
    EXPECT_EQ(contents("T"), (Bytes{0x01, 0x01, 0, 0, 0x03, 0x03, 0x04, 0x04, 0, 0, 0x06, 0x06}));
    // One block into two buffers of three samples: so does the second buffer.
    feedRx("R3", Bytes{0x11, 0x11, 0x12, 0x12, 0x13, 0x13, 0x14, 0x14, 0x15, 0x15, 0x16, 0x16});
    feedTx("U1", 6);
    feedTx("U2", 6);
    EXPECT_EQ(contents("U1"), (Bytes{0x11, 0x11, 0, 0, 0x13, 0x13}));
    EXPECT_EQ(contents("U2"), (Bytes{0x14, 0x14, 0, 0, 0x16, 0x16}));
}

// The last byte of a piece of odd length in a four-channel stream is written: copied, or
// zeroed while the whole stream is muted. The buffer's marker never goes out.
struct OddPieceCase {
    int32_t mute;
    int32_t muteChannel;
    int32_t volume;
    Bytes single;  // 10 20 30 40 55 as one block
    Bytes split;   // 10 20 30 and 40 50 60 as two blocks into one buffer
};

class OddPieces : public RelayTest, public testing::WithParamInterface<OddPieceCase> {};

TEST_P(OddPieces, LastByteIsWritten) {
    const OddPieceCase& c = GetParam();
    startStreaming(kSampleStream);
    host.mute(c.mute, c.muteChannel);
    host.setVolume(c.volume);
    feedTx("T", 8);
    feedRx("R", Bytes{0x10, 0x20, 0x30, 0x40, 0x55});
    EXPECT_EQ(trace(), (Trace{"rx R 5", "tx T 5"}));
    EXPECT_EQ(contents("T"), join({c.single, Bytes(3, kMarker)}));

    host.log.clear();
    feedRx("R1", Bytes{0x10, 0x20, 0x30});
    feedRx("R2", Bytes{0x40, 0x50, 0x60});
    feedTx("U", 6);
    EXPECT_EQ(trace(), (Trace{"rx R1 3", "rx R2 3", "tx U 6"}));
    EXPECT_EQ(contents("U"), c.split);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OddPieces,
    testing::Values(
        OddPieceCase{
            0, 0, 100, {0x10, 0x20, 0x30, 0x40, 0x55}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
        OddPieceCase{
            0, 0, 50, {0x08, 0x10, 0x18, 0x20, 0x55}, {0x08, 0x10, 0x30, 0x20, 0x28, 0x60}},
        OddPieceCase{
            1, 1, 50, {0x08, 0x10, 0x00, 0x00, 0x55}, {0x08, 0x10, 0x30, 0x20, 0x28, 0x60}},
        OddPieceCase{
            1, 0, 100, {0x00, 0x00, 0x30, 0x40, 0x55}, {0x00, 0x00, 0x30, 0x00, 0x00, 0x60}},
        OddPieceCase{1, 2, 50, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        OddPieceCase{1, 2, 100, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}));

}  // namespace
