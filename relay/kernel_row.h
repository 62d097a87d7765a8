// One row of the piece rules' kernel table: the kernels of one instruction set, the processor
// features they need and the row's name. Each instruction set's file (kernel_portable.cpp,
// kernel_sse2.cpp, kernel_avx2.cpp) defines its rows; the table in sample_kernel.cpp lists
// them, widest first.
#pragma once

#include <cstdint>

#include "relay/processor_features.h"

// The instruction sets this build compiles kernels for. x86 builds have SSE2, which every
// processor the 32-bit module runs on offers, and AVX2; a build held to SSE2 compiles no AVX2
// code.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ORV_KERNEL_X86 1
#else
#define ORV_KERNEL_X86 0
#endif
#if ORV_KERNEL_X86 && !defined(ORV_KERNEL_SSE2_ONLY)
#define ORV_KERNEL_AVX2 1
#else
#define ORV_KERNEL_AVX2 0
#endif

// The calling convention of the kernels that the table holds: on 32-bit x86 their first
// arguments travel in registers, as calls within one file would have them, so that a call
// through the table costs the pump's loop no stores to the stack.
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define ORV_KERNEL_CALL __attribute__((regparm(3)))
#elif defined(_M_IX86)
#define ORV_KERNEL_CALL __fastcall
#else
#define ORV_KERNEL_CALL
#endif

namespace orv {

// Pieces up to this size are moved inline by the piece rules, whatever the row; a row's copy
// and zeroing kernels take the longer ones.
constexpr uint32_t kSmallPiece = 64;

// The frame phase of no sample: no channel is muted.
constexpr int32_t kNoPhase = -1;

struct KernelRow {
    const char* name;  // the instruction set, and "-strings" where the block instructions serve
    Features needs;    // what the processor must offer to run every kernel of the row
    // Copies, or zeroes, n > kSmallPiece bytes; `dst` and `src` do not overlap.
    void(ORV_KERNEL_CALL* copy)(uint8_t* dst, const uint8_t* src, uint32_t n);
    void(ORV_KERNEL_CALL* zero)(uint8_t* dst, uint32_t n);
    // Writes the n bytes of a piece of a sample stream that is scaled by `volume`, or has the
    // channel `mutedPhase` (0 first sample of each frame, 1 second, or kNoPhase) muted, or
    // both: whole 2-byte samples from the piece's start, the first in the first-sample phase,
    // each scaled in double precision, truncated toward zero and wrapped to 16 bits unless
    // `volume` is exactly 1.0, a muted one written as 0; a last odd byte copied unchanged.
    // Requires `volume` finite with |volume| below 65536, so that every product fits in 32
    // bits, and `dst` and `src` not to overlap.
    void(ORV_KERNEL_CALL* samples)(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                                   int32_t mutedPhase);
};

}  // namespace orv
