// The piece rules checked directly against the plain per-sample formula, on every row of the
// kernel table that this processor runs: every 16-bit value at every script volume and at
// volumes scripts cannot set, every alignment, odd and even lengths, and each mute. And the
// choice of the kernels: from the identification answers of real processors, for every
// feature set, and on this processor.
#include "relay/sample_kernel.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/relay_rules.h"
#include "tests/noise.h"

namespace {

using orv::Features;
using orv::KernelRow;
using orv::PieceSettings;
namespace feature = orv::feature;
using Bytes = std::vector<uint8_t>;
using relay_rules::kNoMute;
using test_noise::noise;

constexpr auto referencePiece = relay_rules::writePiece;

std::vector<const KernelRow*> allRows() {
    const orv::KernelRows rows = orv::kernelRows();
    return {rows.begin(), rows.end()};
}

// The row of the table named `name`, or none.
const KernelRow* rowNamed(const std::string& name) {
    for (const KernelRow* row : orv::kernelRows()) {
        if (name == row->name) return row;
    }
    return nullptr;
}

std::string featureNames(Features features) {
    std::string names;
    const auto add = [&](Features bit, const char* name) {
        if ((features & bit) == 0) return;
        names += names.empty() ? "" : ", ";
        names += name;
    };
    add(feature::kSse2, "SSE2");
    add(feature::kAvx2, "AVX2");
    add(feature::kFastStrings, "fast strings");
    return names.empty() ? "none" : names;
}

PieceSettings settingsFor(bool samples16, double volume, int32_t mute) {
    return PieceSettings{samples16, mute != kNoMute, mute == kNoMute ? 0 : mute, volume};
}

class SampleKernel : public testing::TestWithParam<const KernelRow*> {
protected:
    void SetUp() override {
        const Features missing = GetParam()->needs & ~orv::runningProcessor();
        if (missing != 0) GTEST_SKIP() << "this processor lacks " << featureNames(missing);
    }
    void copy(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings) {
        orv::copyPieceWith(*GetParam(), dst, src, n, settings);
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

// A source and, at a chosen distance past it modulo 4 KiB, a destination, each between guard
// bytes, in two arenas: one for the piece the row writes, one for the piece the plain rules
// write. Far past the source the vector loops copy forward; a little past it they copy from
// the end down.
class PieceArenas {
public:
    static constexpr uint32_t kGuard = 64;
    static constexpr uint32_t kFar = 2048;
    static constexpr uint32_t kNear = 160;

    explicit PieceArenas(uint32_t longest)
        : span_((longest + 2 * kGuard + 4095) / 4096 * 4096 + 4096),
          actual_(2 * span_ + 8192),
          expected_(actual_.size()) {}

    // Writes the first n bytes of `source`, placed `srcOffset` bytes into the arenas, to
    // `distance` bytes past it, in `actual` by `write` and in `expected` by the plain rules;
    // the first difference of the two around the source and the destination, or "".
    template <class Write>
    std::string differenceOf(const Bytes& source, uint32_t srcOffset, uint32_t distance, uint32_t n,
                             bool samples16, double volume, int32_t mute, Write&& write) {
        const uint32_t from = kGuard + srcOffset;
        const uint32_t to = span_ + from + distance;
        for (Bytes* arena : {&actual_, &expected_}) {
            std::memset(arena->data() + from - kGuard, 0xEE, n + 2 * kGuard);
            std::memset(arena->data() + to - kGuard, 0xEE, n + 2 * kGuard);
            std::memcpy(arena->data() + from, source.data(), n);
        }
        write(actual_.data() + to, actual_.data() + from, n);
        referencePiece(expected_.data() + to, expected_.data() + from, n, samples16, volume, mute);
        for (const uint32_t at : {from, to}) {
            const uint32_t window = at - kGuard;
            if (std::memcmp(&actual_[window], &expected_[window], n + 2 * kGuard) == 0) continue;
            for (uint32_t k = window; k < at + n + kGuard; ++k) {
                if (actual_[k] == expected_[k]) continue;
                return "byte " + std::to_string(static_cast<int64_t>(k) - to) +
                       " of the destination is " + std::to_string(actual_[k]) + ", the rules " +
                       std::to_string(expected_[k]);
            }
        }
        return "";
    }

private:
    uint32_t span_;
    Bytes actual_;
    Bytes expected_;
};

// Every alignment of the source to 16 bytes and of the destination to 32, far past the source
// and a little past it, lengths across the vector widths, odd and even, under each mute and
// volume, in sample and byte mode: the piece is written exactly as the rules say and no byte
// around it or around the source changes.
TEST_P(SampleKernel, EveryAlignmentLengthAndMuteMatchesTheRules) {
    constexpr uint32_t kMaxLength = 300;
    const Bytes source = noise(kMaxLength, 7);
    const uint32_t lengths[] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   14, 15,
                                16,  17,  18,  30,  31,  32,  33,  34,  47,  48, 49,
                                63,  64,  65,  66,  79,  80,  81,  95,  96,  97, 127,
                                128, 129, 159, 160, 161, 199, 200, 257, 299, 300};
    const double volumes[] = {1.0, 0.5, 1.5, -1.5};
    const int32_t mutes[] = {kNoMute, 0, 1, 2};
    PieceArenas arenas(kMaxLength + 64);
    const auto write = [this](const PieceSettings& settings) {
        return [this, settings](uint8_t* dst, const uint8_t* src, uint32_t n) {
            copy(dst, src, n, settings);
        };
    };
    for (const bool samples16 : {true, false}) {
        for (const double volume : volumes) {
            for (const int32_t mute : mutes) {
                const PieceSettings settings = settingsFor(samples16, volume, mute);
                for (const uint32_t n : lengths) {
                    for (const uint32_t place : {PieceArenas::kFar, PieceArenas::kNear}) {
                        for (uint32_t srcOffset = 0; srcOffset < 16; ++srcOffset) {
                            for (uint32_t dstOffset = 0; dstOffset < 32; ++dstOffset) {
                                ASSERT_EQ(arenas.differenceOf(
                                              source, srcOffset, place + dstOffset - srcOffset, n,
                                              samples16, volume, mute, write(settings)),
                                          "")
                                    << (samples16 ? "samples" : "bytes") << ", volume " << volume
                                    << ", mute " << mute << ", length " << n << ", destination "
                                    << place + dstOffset - srcOffset
                                    << " past the source, source offset " << srcOffset;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Every length up to several vector steps, and the lengths around the powers of two up to
// 64 KiB, where the kernels change method, under each mute and volume, in sample and byte
// mode, at a few alignments far past the source and a little past it: the piece is written
// exactly as the rules say and no byte around it or around the source changes.
TEST_P(SampleKernel, EveryLengthAroundTheBlockSizesMatchesTheRules) {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 0; n <= 320; ++n) lengths.push_back(n);
    for (uint32_t size = 512; size <= 65536; size *= 2) {
        for (uint32_t n = size - 3; n <= size + 3; ++n) lengths.push_back(n);
    }
    const uint32_t longest = lengths.back();
    const Bytes source = noise(longest, 5);
    const double volumes[] = {1.0, 0.5, -1.5};
    const int32_t mutes[] = {kNoMute, 0, 1, 2};
    // Source offsets, and destination offsets from the place past the source.
    const uint32_t offsets[][2] = {{0, 0}, {1, 3}, {6, 0}, {0, 13}, {32, 32}};
    PieceArenas arenas(longest + 64);
    for (const bool samples16 : {true, false}) {
        for (const double volume : volumes) {
            for (const int32_t mute : mutes) {
                const PieceSettings settings = settingsFor(samples16, volume, mute);
                const auto write = [&](uint8_t* dst, const uint8_t* src, uint32_t n) {
                    copy(dst, src, n, settings);
                };
                for (const uint32_t place : {PieceArenas::kFar, PieceArenas::kNear}) {
                    for (const auto& offset : offsets) {
                        const uint32_t distance = place + offset[1] - offset[0];
                        for (const uint32_t n : lengths) {
                            ASSERT_EQ(arenas.differenceOf(source, offset[0], distance, n, samples16,
                                                          volume, mute, write),
                                      "")
                                << (samples16 ? "samples" : "bytes") << ", volume " << volume
                                << ", mute " << mute << ", length " << n << ", destination "
                                << distance << " past the source, source offset " << offset[0];
                        }
                    }
                }
            }
        }
    }
}

// Copies whose destination lies a little past the source modulo 4 KiB, where the block-move
// instruction would stall and the vector loops copy from the end down, or just before it: at
// every distance up to past those bounds, two alignments of the source and lengths across the
// loops' steps, the bytes arrive unchanged and none of the 128 around them is touched.
TEST_P(SampleKernel, CopiesWithNearbyDestinationsArriveUnchanged) {
    constexpr uint32_t kSpan = 17 * 4096;
    constexpr uint32_t kGuard = 128;
    const Bytes source = noise(kSpan, 11);
    std::vector<uint32_t> distances;
    for (uint32_t distance = 0; distance <= 40; ++distance) distances.push_back(distance);
    for (const uint32_t distance :
         {63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 511u, 512u, 513u, 4032u, 4080u, 4095u}) {
        distances.push_back(distance);
    }
    const uint32_t lengths[] = {65,  66,  100,  127,  128,  129,  130,  200,  255,   256,
                                257, 300, 2047, 2048, 2049, 4095, 4096, 5001, 16384, 65537};
    Bytes arena(2 * kSpan + 4096 + kGuard + 16);
    for (const uint32_t srcOffset : {0u, 7u}) {
        uint8_t* src = arena.data() + srcOffset;
        std::memcpy(src, source.data(), kSpan);
        for (const uint32_t distance : distances) {
            for (const uint32_t n : lengths) {
                for (const bool samples16 : {true, false}) {
                    uint8_t* dst = src + kSpan + distance;
                    std::memset(dst - kGuard, 0xEE, n + 2 * kGuard);
                    copy(dst, src, n, settingsFor(samples16, 1.0, kNoMute));
                    const std::string where = "distance " + std::to_string(distance) + ", length " +
                                              std::to_string(n) + ", source offset " +
                                              std::to_string(srcOffset);
                    ASSERT_EQ(std::memcmp(dst, source.data(), n), 0) << where;
                    for (uint32_t k = 1; k <= kGuard; ++k) {
                        ASSERT_EQ(dst[-static_cast<int32_t>(k)], 0xEE) << where << ", byte -" << k;
                        ASSERT_EQ(dst[n + k - 1], 0xEE) << where << ", byte +" << k - 1;
                    }
                }
            }
        }
    }
}

// A row's name in test names: letters, digits and underscores.
std::string testName(const char* name) {
    std::string text = name;
    for (char& c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(Rows, SampleKernel, testing::ValuesIn(allRows()),
                         [](const testing::TestParamInfo<const KernelRow*>& info) {
                             return testName(info.param->name);
                         });

// ---- the choice of the kernels ----

// A processor as it answers CPUID and XGETBV under an operating system, the features it
// really has, and the row of the table it must take.
struct Processor {
    const char* name;
    orv::CpuidLeaves leaves;  // highest leaf; leaf 1 ECX, EDX; leaf 7 EBX; XCR0
    Features features;
    const char* kernels;
};

constexpr Features kSse2 = feature::kSse2;
constexpr Features kAvx2 = feature::kAvx2;
constexpr Features kFastStrings = feature::kFastStrings;

// What these processors report. Leaf 7 and XCR0 are 0 where the processor has no leaf 7 or
// the operating system has not enabled XGETBV: they are not read there.
const Processor kProcessors[] = {
    {"Pentium4Northwood_Sse2Only", {0x2, 0x00004400, 0xBFEBFBFF, 0, 0}, kSse2, "sse2"},
    {"CoreI7Nehalem_Sse42WithoutAvx", {0xB, 0x0098E3BD, 0xBFEBFBFF, 0, 0}, kSse2, "sse2"},
    {"CoreI7SandyBridge_AvxWithoutAvx2",
     {0xD, 0x1FBAE3FF, 0xBFEBFBFF, 0x00000000, 0x7},
     kSse2,
     "sse2"},
    {"CoreI7IvyBridge_AvxWithoutAvx2FastStrings",
     {0xD, 0x7FBAE3FF, 0xBFEBFBFF, 0x00000281, 0x7},
     kSse2 | kFastStrings,
     "sse2-strings"},
    {"Fx8150Bulldozer_AvxWithoutAvx2",
     {0xD, 0x1E98220B, 0x178BFBFF, 0x00000000, 0x7},
     kSse2,
     "sse2"},
    {"CoreI7Haswell_Avx2",
     {0xD, 0x7FFAFBFF, 0xBFEBFBFF, 0x000027AB, 0x7},
     kSse2 | kAvx2 | kFastStrings,
     "avx2-strings"},
    {"Epyc7742Zen2_Avx2WithoutFastStrings",
     {0x10, 0x7ED8320B, 0x178BFBFF, 0x219C91A9, 0x7},
     kSse2 | kAvx2,
     "avx2"},
    {"Epyc7763Zen3_Avx2",
     {0x10, 0x7EF8320B, 0x178BFBFF, 0x219C97A9, 0x207},
     kSse2 | kAvx2 | kFastStrings,
     "avx2-strings"},
    // An operating system from before AVX: XGETBV not enabled.
    {"CoreI7Haswell_OsWithoutXsave",
     {0xD, 0x77FAFBFF, 0xBFEBFBFF, 0x000027AB, 0},
     kSse2 | kFastStrings,
     "sse2-strings"},
    // XGETBV enabled, but the 256-bit registers not saved (a hypervisor that hides them).
    {"CoreI7Haswell_OsNotSavingYmm",
     {0xD, 0x7FFAFBFF, 0xBFEBFBFF, 0x000027AB, 0x3},
     kSse2 | kFastStrings,
     "sse2-strings"},
    {"XeonGold6148SkylakeSp_Avx512",
     {0x16, 0x7FFEFBFF, 0xBFEBFBFF, 0xD39FFFFB, 0xE7},
     kSse2 | kAvx2 | kFastStrings,
     "avx2-strings"},
};

class KernelChoice : public testing::TestWithParam<Processor> {};

// The features read from the processor's answers, and the row it takes down to its kernels:
// the widest that it runs, so that no processor runs an instruction it lacks.
TEST_P(KernelChoice, TakesTheWidestKernelsItRuns) {
    const Processor& processor = GetParam();
    if (rowNamed("avx2") == nullptr) GTEST_SKIP() << "this build compiles no AVX2 kernels";
    const Features features = orv::featuresFrom(processor.leaves);
    EXPECT_EQ(featureNames(features), featureNames(processor.features));
    const KernelRow& taken = orv::chooseKernels(features);
    EXPECT_STREQ(taken.name, processor.kernels) << "with " << featureNames(features);
    EXPECT_EQ(&taken, rowNamed(processor.kernels)) << "a row of the table, kernels and all";
}

INSTANTIATE_TEST_SUITE_P(Processors, KernelChoice, testing::ValuesIn(kProcessors),
                         [](const testing::TestParamInfo<Processor>& info) {
                             return std::string(info.param.name);
                         });

// Feature sets that no processor reports: without SSE2 only the portable kernels run.
TEST(KernelChoiceOfFeatures, WithoutSse2OnlyThePortableKernelsRun) {
    for (const Features features : {Features{0}, kAvx2, kFastStrings, kAvx2 | kFastStrings}) {
        EXPECT_STREQ(orv::chooseKernels(features).name, "portable") << featureNames(features);
    }
}

// The kernels the table must have chosen on this processor, from --expect-kernels=NAME; none
// when not given.
std::optional<std::string> expectedKernels;

// Whether /proc/cpuinfo lists `flag` for the first processor; none where it cannot be read.
std::optional<bool> cpuinfoHas(const std::string& flag) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string word; words >> word;) {
            if (word == flag) return true;
        }
        return false;
    }
    return std::nullopt;
}

// The kernels chosen at load are those of this processor: named by --expect-kernels, given
// where the processor is emulated with a known feature set; or else its features as the
// compiler's own processor check finds them (which also asks whether the operating system
// saves the 256-bit registers) and, where the system lists them, fast strings.
TEST(KernelChoiceHere, ThisProcessorTakesItsKernels) {
    if (expectedKernels) {
        EXPECT_EQ(orv::chosenKernels().name, *expectedKernels);
        return;
    }
    EXPECT_STREQ(orv::chosenKernels().name, orv::chooseKernels(orv::runningProcessor()).name);
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    const Features found = orv::runningProcessor();
    EXPECT_EQ((found & kSse2) != 0, __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ((found & kAvx2) != 0, __builtin_cpu_supports("avx2") != 0);
    if (const auto erms = cpuinfoHas("erms")) {
        EXPECT_EQ((found & kFastStrings) != 0, *erms);
    }
#else
    GTEST_SKIP() << "no processor check on this build; give --expect-kernels=NAME";
#endif
}

}  // namespace

// GoogleTest's own flags, and --expect-kernels=NAME (a row of the kernel table, such as sse2):
// the kernels that the table must choose on this processor.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string flag = "--expect-kernels=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(flag, 0) != 0 || rowNamed(argument.substr(flag.size())) == nullptr) {
            std::cerr << argv[0] << ": unknown argument " << argument
                      << " (only --expect-kernels=NAME, NAME a row of the kernel table:";
            for (const KernelRow* row : orv::kernelRows()) std::cerr << " " << row->name;
            std::cerr << ")\n";
            return 2;
        }
        expectedKernels = argument.substr(flag.size());
    }
    return RUN_ALL_TESTS();
}
