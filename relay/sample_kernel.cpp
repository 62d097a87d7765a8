// The piece rules: which kernels a piece takes, the table of kernels of each instruction
// set, and the choice of one row of it for the running processor, made once at load.
#include "relay/sample_kernel.h"

#include "relay/copy_loops.h"
#include "relay/kernel_isa.h"

#if ORV_KERNEL_X86
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace {

constexpr int32_t kMuteAll = 2;

constexpr KernelRow kKernelTable[] = {
    {{KernelIsa::Portable, false}, copyPortable, zeroPortable, writeSamplesPortable},
#if ORV_KERNEL_X86
    {{KernelIsa::Sse2, false}, copyLoopSse2, zeroLoopSse2, writeSamplesSse2},
    {{KernelIsa::Sse2, true}, copyBlocksSse2, zeroBlocksSse2, writeSamplesSse2},
#endif
#if ORV_KERNEL_AVX2
    {{KernelIsa::Avx2, false}, copyLoopAvx2, zeroLoopAvx2, writeSamplesAvx2},
#endif
};

ProcessorFeatures detectProcessorFeatures() {
#if ORV_KERNEL_X86 && defined(_MSC_VER) && !defined(__clang__)
    int info[4] = {};
    __cpuid(info, 0);
    const int maxLeaf = info[0];
    __cpuid(info, 1);
    const bool sse2 = (info[3] & (1 << 26)) != 0;
    const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    const bool avx = osSavesYmm && (info[2] & (1 << 28)) != 0;
    int leaf7[4] = {};
    if (maxLeaf >= 7) __cpuidex(leaf7, 7, 0);
    const bool avx2 = avx && (leaf7[1] & (1 << 5)) != 0;
    const bool fastStrings = (leaf7[1] & (1 << 9)) != 0;
    return ProcessorFeatures{sse2, avx2, fastStrings};
#elif ORV_KERNEL_X86
    // Also checks that the operating system saves the 256-bit registers.
    __builtin_cpu_init();
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool fastStrings =
        __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 9)) != 0;
    return ProcessorFeatures{__builtin_cpu_supports("sse2") != 0,
                             __builtin_cpu_supports("avx2") != 0, fastStrings};
#else
    return ProcessorFeatures{false, false, false};
#endif
}

const ProcessorFeatures kProcessor = detectProcessorFeatures();
// The row copyPiece uses, chosen once when the module loads.
const KernelRow kChosen = kernelRowFor(kProcessor);

// Copies n bytes unchanged. Small pieces stay inline: the cost per block counts.
inline void copyBytes(const KernelRow& row, uint8_t* dst, const uint8_t* src, uint32_t n) {
#if ORV_KERNEL_X86
    if (n <= kSmallPiece && row.choice.isa != KernelIsa::Portable) {
        copySmall(dst, src, n);
        return;
    }
#endif
    row.copy(dst, src, n);
}

// Writes n bytes of 0.
inline void zeroBytes(const KernelRow& row, uint8_t* dst, uint32_t n) {
#if ORV_KERNEL_X86
    if (n <= kSmallPiece && row.choice.isa != KernelIsa::Portable) {
        zeroSmall(dst, n);
        return;
    }
#endif
    row.zero(dst, n);
}

inline void writePiece(const KernelRow& row, uint8_t* dst, const uint8_t* src, uint32_t n,
                       const PieceSettings& settings) {
    if (settings.muteOn && settings.muteChannel == kMuteAll) {
        zeroBytes(row, dst, n);
    } else if (!settings.samples16 || (settings.volume == 1.0 && !settings.muteOn)) {
        copyBytes(row, dst, src, n);
    } else {
        row.samples(dst, src, n, settings.volume,
                    settings.muteOn ? settings.muteChannel : kNoPhase);
    }
}

}  // namespace

KernelChoice chooseKernels(const ProcessorFeatures& features) {
#if ORV_KERNEL_X86
    if (!features.sse2) return KernelChoice{KernelIsa::Portable, false};
#if ORV_KERNEL_AVX2
    // The AVX2 loops are as fast as the block instructions at every size.
    if (features.avx2) return KernelChoice{KernelIsa::Avx2, false};
#endif
    return KernelChoice{KernelIsa::Sse2, features.fastStrings};
#else
    static_cast<void>(features);
    return KernelChoice{KernelIsa::Portable, false};
#endif
}

const KernelRow& kernelRowFor(const ProcessorFeatures& features) {
    const KernelChoice choice = chooseKernels(features);
    for (const KernelRow& row : kKernelTable) {
        if (row.choice.isa == choice.isa &&
            row.choice.blockInstructions == choice.blockInstructions) {
            return row;
        }
    }
    return kKernelTable[0];
}

KernelIsa widestKernelIsa() { return kChosen.choice.isa; }

void copyPieceOn(KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n,
                 const PieceSettings& settings) {
    ProcessorFeatures features = kProcessor;
    features.avx2 = features.avx2 && isa >= KernelIsa::Avx2;
    features.sse2 = features.sse2 && isa >= KernelIsa::Sse2;
    writePiece(kernelRowFor(features), dst, src, n, settings);
}

void copyPiece(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings) {
    writePiece(kChosen, dst, src, n, settings);
}
