// The piece rules: which kernel a piece takes, the table of the kernels of each instruction
// set, and the choice of one row of it for the running processor, made once at load.
#include "relay/sample_kernel.h"

#include "relay/small_pieces.h"

namespace orv {

// The rows that each instruction set's file defines.
extern const KernelRow kPortableKernels;
#if ORV_KERNEL_X86
extern const KernelRow kSse2StringKernels;
extern const KernelRow kSse2Kernels;
#endif
#if ORV_KERNEL_AVX2
extern const KernelRow kAvx2StringKernels;
extern const KernelRow kAvx2Kernels;
#endif

namespace {

constexpr int32_t kMuteAll = 2;

// Widest first: a processor takes the first row whose needs it meets.
constexpr const KernelRow* kKernelTable[] = {
#if ORV_KERNEL_AVX2
    &kAvx2StringKernels, &kAvx2Kernels,
#endif
#if ORV_KERNEL_X86
    &kSse2StringKernels, &kSse2Kernels,
#endif
    &kPortableKernels,
};

const Features kProcessor = featuresFrom(readCpuidLeaves());
// The row copyPiece uses, chosen once when the module loads; a copy, so that a piece reaches
// its kernel through one load.
const KernelRow kChosen = chooseKernels(kProcessor);

ORV_INLINE void writePiece(const KernelRow& row, uint8_t* dst, const uint8_t* src, uint32_t n,
                           const PieceSettings& settings) {
    if (settings.muteOn && settings.muteChannel == kMuteAll) {
        if (n <= kSmallPiece) {
            zeroSmall(dst, n);
        } else {
            row.zero(dst, n);
        }
    } else if (!settings.samples16 || (settings.volume == 1.0 && !settings.muteOn)) {
        if (n <= kSmallPiece) {
            copySmall(dst, src, n);
        } else {
            row.copy(dst, src, n);
        }
    } else {
        row.samples(dst, src, n, settings.volume,
                    settings.muteOn ? settings.muteChannel : kNoPhase);
    }
}

}  // namespace

KernelRows kernelRows() {
    return KernelRows{kKernelTable, sizeof kKernelTable / sizeof kKernelTable[0]};
}

const KernelRow& chooseKernels(Features features) {
    for (const KernelRow* row : kKernelTable) {
        if ((row->needs & ~features) == 0) return *row;
    }
    return kPortableKernels;
}

Features runningProcessor() { return kProcessor; }

const KernelRow& chosenKernels() { return kChosen; }

void copyPieceWith(const KernelRow& row, uint8_t* dst, const uint8_t* src, uint32_t n,
                   const PieceSettings& settings) {
    writePiece(row, dst, src, n, settings);
}

void copyPiece(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings) {
    writePiece(kChosen, dst, src, n, settings);
}

}  // namespace orv
