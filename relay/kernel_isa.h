// What the files of the piece rules share: the instruction sets this build compiles, and the
// gain and mute kernels of each, one file per instruction set (kernel_portable.cpp,
// kernel_sse2.cpp, kernel_avx2.cpp). sample_kernel.cpp holds them in its table.
#pragma once

#include <cstdint>

#include "interfaces/orv_platform.h"
#include "relay/sample_kernel.h"

// x86 builds get vector kernels: SSE2, which every processor the 32-bit module runs on
// offers, and AVX2 where the processor has it. A build held to SSE2 compiles no AVX2 code.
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

// Compiles one routine for AVX2, so that nothing else of its file uses AVX2 instructions.
#if defined(_MSC_VER) && !defined(__clang__)
#define ORV_TARGET_AVX2
#else
#define ORV_TARGET_AVX2 __attribute__((target("avx2")))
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

// The frame phase of no sample: no channel is muted.
constexpr int32_t kNoPhase = -1;

// A sample run is the whole 2-byte samples of a piece, bytes [0, bytes) with `bytes` even,
// the first sample in the first-sample phase. `mutedPhase` is the muted channel (0 first
// sample of each frame, 1 second) or kNoPhase. The kernels require `dst` and `src` not to
// overlap and, where they scale, `volume` finite with |volume| below 65536, so that every
// product fits in 32 bits.

// Portable: the tails of a run, bytes [from, bytes) with `from` even, one sample at a time:
// scaled by `volume` in double precision, truncated toward zero and wrapped to 16 bits, or
// copied unchanged; the samples of the muted channel written as 0.
void scaleRunFrom(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t bytes, double volume,
                  int32_t mutedPhase);
void maskRunFrom(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t bytes,
                 int32_t mutedPhase);

// The bytes of one frame as a 32-bit word: 0xFF where data is kept, 0 in the muted sample.
uint32_t keepPattern(int32_t mutedPhase);

// The rules for the n bytes of a piece of a sample stream that is scaled, or has one
// channel muted, or both: `ScaleBody` and `MaskBody`, the vector bodies of one instruction
// set, write the leading whole 16-byte blocks (four frames) of the run, muted samples as 0,
// and return the bytes they wrote; the portable tails finish the run, and a last odd byte is
// copied unchanged.
template <uint32_t (*ScaleBody)(uint8_t*, const uint8_t*, uint32_t, double, int32_t),
          uint32_t (*MaskBody)(uint8_t*, const uint8_t*, uint32_t, uint32_t)>
ORV_INLINE void writeSamplesWith(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                                 int32_t mutedPhase) {
    const uint32_t sampleBytes = n & ~1u;
    if (volume == 1.0) {
        const uint32_t done = MaskBody(dst, src, sampleBytes, keepPattern(mutedPhase));
        maskRunFrom(dst, src, done, sampleBytes, mutedPhase);
    } else {
        const uint32_t done = ScaleBody(dst, src, sampleBytes, volume, mutedPhase);
        scaleRunFrom(dst, src, done, sampleBytes, volume, mutedPhase);
    }
    if (n != sampleBytes) dst[n - 1] = src[n - 1];
}

// The sample rules of each instruction set (writeSamplesWith with its bodies).
using WriteSamples = void(ORV_KERNEL_CALL*)(uint8_t* dst, const uint8_t* src, uint32_t n,
                                            double volume, int32_t mutedPhase);
void ORV_KERNEL_CALL writeSamplesPortable(uint8_t* dst, const uint8_t* src, uint32_t n,
                                          double volume, int32_t mutedPhase);
#if ORV_KERNEL_X86
void ORV_KERNEL_CALL writeSamplesSse2(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                                      int32_t mutedPhase);
#endif
#if ORV_KERNEL_AVX2
void ORV_KERNEL_CALL writeSamplesAvx2(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                                      int32_t mutedPhase);
#endif

// One row of the kernel table: the piece rules on one instruction set.
struct KernelRow {
    KernelChoice choice;
    // Copies or zeroes a piece; on the vector rows only pieces above 64 bytes.
    void(ORV_KERNEL_CALL* copy)(uint8_t* dst, const uint8_t* src, uint32_t n);
    void(ORV_KERNEL_CALL* zero)(uint8_t* dst, uint32_t n);
    // Writes a piece of a sample stream that is scaled, or has one channel muted, or both.
    WriteSamples samples;
};

// The kernels the piece rules run on a processor with `features`: all of them of the
// instruction set that chooseKernels(features) gives.
const KernelRow& kernelRowFor(const ProcessorFeatures& features);
