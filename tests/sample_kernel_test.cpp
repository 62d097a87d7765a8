// The piece rules checked directly against the plain per-sample formula, on every
// instruction set this processor offers: every 16-bit value at every script volume and at
// volumes scripts cannot set, every alignment, odd and even lengths, and each mute. And the
// choice of the rules: for every feature set of a processor, and on this one.
#include "relay/sample_kernel.h"
#include "host/relay_rules.h"
#include "relay/copy_loops.h"
#include "relay/kernel_isa.h"
#include "tests/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

static std::string isaName(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Portable: return "Portable";
        case KernelIsa::Sse2: return "Sse2";
        case KernelIsa::Avx2: return "Avx2";
    }
    return "Unknown";
}

// Names the instruction set in failure messages; found by argument-dependent lookup.
void PrintTo(KernelIsa isa, std::ostream* out) { *out << isaName(isa); }

namespace {

using Bytes = std::vector<uint8_t>;
using relay_rules::kNoMute;
using test_noise::noise;

constexpr auto referencePiece = relay_rules::writePiece;

PieceSettings settingsFor(bool samples16, double volume, int32_t mute) {
    return PieceSettings{samples16, mute != kNoMute, mute == kNoMute ? 0 : mute, volume};
}

class SampleKernel : public testing::TestWithParam<KernelIsa> {
protected:
    void SetUp() override {
        if (GetParam() > widestKernelIsa()) {
            GTEST_SKIP() << "this processor lacks " << isaName(GetParam());
        }
    }
    void copy(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings) {
        copyPieceOn(GetParam(), dst, src, n, settings);
    }
};

// Every 16-bit sample value, high byte first, in both samples of a frame: frame v holds
// v twice, so that each channel sees every value whichever is muted.
Bytes everySampleInBothChannels() {
    Bytes bytes(4 * 65536);
    for (uint32_t value = 0; value < 65536; ++value) {
        for (uint32_t sample = 0; sample < 2; ++sample) {
            bytes[4 * value + 2 * sample] = static_cast<uint8_t>(value >> 8);
            bytes[4 * value + 2 * sample + 1] = static_cast<uint8_t>(value);
        }
    }
    return bytes;
}

// The first sample of `out` that differs from the plain rules for `src`, or "" when none does.
std::string firstWrongSample(const Bytes& src, const Bytes& out, double volume, int32_t mute) {
    Bytes expected(src.size());
    referencePiece(expected.data(), src.data(), static_cast<uint32_t>(src.size()), true, volume,
                   mute);
    for (size_t k = 0; k + 1 < src.size(); k += 2) {
        if (out[k] != expected[k] || out[k + 1] != expected[k + 1]) {
            return "sample " + std::to_string(k / 2) + " of input " +
                   std::to_string((src[k] << 8) | src[k + 1]) + " gives " +
                   std::to_string((out[k] << 8) | out[k + 1]) + ", the rules " +
                   std::to_string((expected[k] << 8) | expected[k + 1]);
        }
    }
    return "";
}

TEST_P(SampleKernel, EverySampleAtEveryScriptVolumeMatchesTheFormula) {
    const Bytes src = everySampleInBothChannels();
    Bytes out(src.size());
    for (const int32_t mute : {kNoMute, 0, 1}) {
        for (int32_t percent = 0; percent <= relay_rules::kMaxVolumePercent; ++percent) {
            const double volume = *relay_rules::volumeFactor(percent);
            copy(out.data(), src.data(), static_cast<uint32_t>(src.size()),
                 settingsFor(true, volume, mute));
            if (percent == 100 && mute == kNoMute) {
                EXPECT_EQ(out, src) << "volume 1.0 copies";
            } else {
                EXPECT_EQ(firstWrongSample(src, out, volume, mute), "")
                    << "volume " << percent << "%, mute " << mute;
            }
        }
    }
}

TEST_P(SampleKernel, EverySampleAtOtherVolumesMatchesTheFormula) {
    const double volumes[] = {
        0.123456789,
        1.0000001,
        0.9999999,
        1.4999999,
        1e-9,
        1.0 / 3.0,
        std::nextafter(0.5, 0.0),
        std::nextafter(0.5, 1.0),
        std::nextafter(1.0, 0.0),
        std::nextafter(1.0, 2.0),
        0.0,
        -0.0,
        5e-324,
        -0.5,
        std::nextafter(-1.0, 0.0),
        -1.0,
        std::nextafter(-1.0, -2.0),
        -1.5,
        2.0,
        3.7,
        100.0,
        65535.99,
        -65535.99,
    };
    const Bytes src = everySampleInBothChannels();
    Bytes out(src.size());
    for (const int32_t mute : {kNoMute, 0, 1}) {
        for (const double volume : volumes) {
            copy(out.data(), src.data(), static_cast<uint32_t>(src.size()),
                 settingsFor(true, volume, mute));
            EXPECT_EQ(firstWrongSample(src, out, volume, mute), "")
                << "volume " << volume << ", mute " << mute;
        }
    }
}

// Every alignment of both buffers, lengths across the vector widths, odd and even, under
// each mute and volume, in sample and byte mode: the piece is written exactly as the rules
// say and no byte outside it changes.
TEST_P(SampleKernel, EveryAlignmentLengthAndMuteMatchesTheRules) {
    constexpr uint32_t kGuard = 32;
    constexpr uint32_t kMaxLength = 200;
    const Bytes source = noise(kMaxLength + 2 * kGuard, 7);
    const uint32_t lengths[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  14, 15, 16,  17,  18,
                                30, 31, 32, 33, 34, 47, 48, 49, 63, 64, 65, 127, 199, 200};
    const double volumes[] = {1.0, 0.5, 1.5, -1.5};
    const int32_t mutes[] = {kNoMute, 0, 1, 2};
    Bytes actual(kMaxLength + 2 * kGuard);
    Bytes expected(actual.size());
    for (const bool samples16 : {true, false}) {
        for (const double volume : volumes) {
            for (const int32_t mute : mutes) {
                const PieceSettings settings = settingsFor(samples16, volume, mute);
                for (const uint32_t n : lengths) {
                    for (uint32_t srcOffset = 0; srcOffset < 16; ++srcOffset) {
                        for (uint32_t dstOffset = 0; dstOffset < 16; ++dstOffset) {
                            std::memset(actual.data(), 0xEE, actual.size());
                            std::memset(expected.data(), 0xEE, expected.size());
                            const uint8_t* src = source.data() + kGuard / 2 + srcOffset;
                            copy(actual.data() + kGuard + dstOffset, src, n, settings);
                            referencePiece(expected.data() + kGuard + dstOffset, src, n, samples16,
                                           volume, mute);
                            ASSERT_EQ(actual, expected)
                                << (samples16 ? "samples" : "bytes") << ", volume " << volume
                                << ", mute " << mute << ", length " << n << ", src offset "
                                << srcOffset << ", dst offset " << dstOffset;
                        }
                    }
                }
            }
        }
    }
}

// Every length up to several vector steps, and the lengths around the sizes where the rules
// change method, under each mute and volume, in sample and byte mode, at a few alignments:
// the piece is written exactly as the rules say and no byte around it changes.
TEST_P(SampleKernel, EveryLengthAroundTheBlockSizesMatchesTheRules) {
    constexpr uint32_t kGuard = 64;
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 320; ++n) lengths.push_back(n);
    for (const uint32_t size : {512u, 1024u, 2048u, 4096u, 8192u}) {
        for (uint32_t n = size - 3; n <= size + 3; ++n) lengths.push_back(n);
    }
    const uint32_t longest = lengths.back();
    const Bytes source = noise(longest + 2 * kGuard, 5);
    const double volumes[] = {1.0, 0.5, -1.5};
    const int32_t mutes[] = {kNoMute, 0, 1, 2};
    const uint32_t offsets[][2] = {{0, 0}, {1, 3}, {6, 0}, {0, 13}};
    Bytes actual(longest + 2 * kGuard);
    Bytes expected(actual.size());
    for (const bool samples16 : {true, false}) {
        for (const double volume : volumes) {
            for (const int32_t mute : mutes) {
                const PieceSettings settings = settingsFor(samples16, volume, mute);
                for (const auto& offset : offsets) {
                    for (const uint32_t n : lengths) {
                        std::memset(actual.data(), 0xEE, actual.size());
                        std::memset(expected.data(), 0xEE, expected.size());
                        const uint8_t* src = source.data() + offset[0];
                        copy(actual.data() + kGuard + offset[1], src, n, settings);
                        referencePiece(expected.data() + kGuard + offset[1], src, n, samples16,
                                       volume, mute);
                        ASSERT_EQ(actual, expected)
                            << (samples16 ? "samples" : "bytes") << ", volume " << volume
                            << ", mute " << mute << ", length " << n << ", src offset " << offset[0]
                            << ", dst offset " << offset[1];
                    }
                }
            }
        }
    }
}

// Copies whose destination lies just past the source modulo 4 KiB, where the block-move
// instruction would stall, or just before it: the bytes arrive unchanged and nothing around
// them is touched.
TEST_P(SampleKernel, CopiesWithNearbyDestinationsArriveUnchanged) {
    constexpr uint32_t kSpan = 3 * 4096;
    const Bytes source = noise(kSpan, 11);
    const uint32_t distances[] = {1, 2, 15, 16, 31, 32, 63, 64, 4032, 4080, 4095};
    const uint32_t lengths[] = {65, 200, 2047, 2048, 2049, 4095, 4096, 5001};
    for (const uint32_t distance : distances) {
        for (const uint32_t n : lengths) {
            for (const bool samples16 : {true, false}) {
                // One arena holds the source and, `distance` bytes past a page further on,
                // the destination.
                Bytes arena(2 * kSpan + 4096 + 64, 0xEE);
                uint8_t* src = arena.data();
                std::memcpy(src, source.data(), n);
                uint8_t* dst = src + kSpan + distance;
                copy(dst, src, n, settingsFor(samples16, 1.0, kNoMute));
                ASSERT_EQ(std::memcmp(dst, source.data(), n), 0)
                    << "distance " << distance << ", length " << n;
                ASSERT_EQ(dst[-1], 0xEE);
                ASSERT_EQ(dst[n], 0xEE);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Isa, SampleKernel,
                         testing::Values(KernelIsa::Portable, KernelIsa::Sse2, KernelIsa::Avx2),
                         [](const testing::TestParamInfo<KernelIsa>& info) {
                             return isaName(info.param);
                         });

// The instruction set the rules must have chosen on this processor, from --expect-isa=NAME;
// none when not given.
std::optional<KernelIsa> expectedIsa;

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
TEST(SampleKernelChoice, X86BuildsHaveTheVectorBodies) {
    EXPECT_GE(widestKernelIsa(), KernelIsa::Sse2);
}

// The choice for every feature set: the widest instruction set the processor offers, and
// the block instructions for the SSE2 rules exactly where strings are fast; and every kernel
// of the row taken, copy, zero and samples, is one of that instruction set, so that no
// processor runs an instruction it lacks.
TEST(SampleKernelChoice, EachFeatureSetGetsTheWidestRulesItOffers) {
    const KernelRow portable{
        {KernelIsa::Portable, false}, copyPortable, zeroPortable, writeSamplesPortable};
    const KernelRow sse2Loops{
        {KernelIsa::Sse2, false}, copyLoopSse2, zeroLoopSse2, writeSamplesSse2};
    const KernelRow sse2Blocks{
        {KernelIsa::Sse2, true}, copyBlocksSse2, zeroBlocksSse2, writeSamplesSse2};
#if ORV_KERNEL_AVX2
    const KernelRow avx2{{KernelIsa::Avx2, false}, copyLoopAvx2, zeroLoopAvx2, writeSamplesAvx2};
    const KernelRow& avx2FastStrings = avx2;
#else
    // Held to SSE2: a processor with AVX2 takes the SSE2 rules.
    const KernelRow& avx2 = sse2Loops;
    const KernelRow& avx2FastStrings = sse2Blocks;
#endif
    struct Case {
        ProcessorFeatures features;  // sse2, avx2, fast strings
        const KernelRow& row;
    };
    const Case cases[] = {
        {{false, false, false}, portable}, {{false, false, true}, portable},
        {{false, true, false}, portable},  {{false, true, true}, portable},
        {{true, false, false}, sse2Loops}, {{true, false, true}, sse2Blocks},
        {{true, true, false}, avx2},       {{true, true, true}, avx2FastStrings},
    };
    for (const Case& c : cases) {
        const std::string features = "sse2 " + std::to_string(c.features.sse2) + ", avx2 " +
                                     std::to_string(c.features.avx2) + ", fast strings " +
                                     std::to_string(c.features.fastStrings);
        const KernelChoice choice = chooseKernels(c.features);
        EXPECT_EQ(choice.isa, c.row.choice.isa) << features;
        EXPECT_EQ(choice.blockInstructions, c.row.choice.blockInstructions) << features;
        const KernelRow& row = kernelRowFor(c.features);
        EXPECT_EQ(row.choice.isa, c.row.choice.isa) << features;
        EXPECT_EQ(row.choice.blockInstructions, c.row.choice.blockInstructions) << features;
        EXPECT_TRUE(row.copy == c.row.copy) << features << ": the copy kernel of another row";
        EXPECT_TRUE(row.zero == c.row.zero) << features << ": the zeroing kernel of another row";
        EXPECT_TRUE(row.samples == c.row.samples)
            << features << ": the sample kernel of another row";
    }
}
#endif

// The rules chosen at load are the widest this processor has: those named by --expect-isa,
// given where the processor is emulated with a known feature set, or else those that the
// compiler's own processor check finds, which also asks whether the operating system saves
// the 256-bit registers.
TEST(SampleKernelChoice, TheRulesOfThisProcessorAreChosen) {
    if (expectedIsa) {
        EXPECT_EQ(widestKernelIsa(), *expectedIsa);
        return;
    }
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    const bool hasAvx2 = __builtin_cpu_supports("avx2") != 0;
    EXPECT_EQ(widestKernelIsa(), hasAvx2 && ORV_KERNEL_AVX2 ? KernelIsa::Avx2 : KernelIsa::Sse2);
#else
    GTEST_SKIP() << "no processor check on this build; give --expect-isa=NAME";
#endif
}

}  // namespace

// GoogleTest's own flags, and --expect-isa=NAME (Portable, Sse2 or Avx2): the instruction set
// that the rules must choose on this processor.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string flag = "--expect-isa=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        bool known = false;
        for (const KernelIsa isa : {KernelIsa::Portable, KernelIsa::Sse2, KernelIsa::Avx2}) {
            if (argument != flag + isaName(isa)) continue;
            expectedIsa = isa;
            known = true;
        }
        if (!known) {
            std::cerr << argv[0] << ": unknown argument " << argument
                      << " (only --expect-isa=Portable, Sse2 or Avx2)\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
