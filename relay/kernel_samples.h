// What the sample kernels of every instruction set share: the tails of a sample run, written
// one sample at a time in portable C++, and the frame of a sample kernel, which lets an
// instruction set's vector bodies write the leading part of a run and the tails the rest.
// Included by the instruction sets' files, each of which compiles it for its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interfaces/orv_platform.h"
#include "relay/kernel_row.h"

namespace orv {

// A sample run is the whole 2-byte samples of a piece, bytes [0, bytes) with `bytes` even,
// the first sample in the first-sample phase. `mutedPhase` is the muted channel (0 first
// sample of each frame, 1 second) or kNoPhase.

// The bytes of one frame as a 32-bit word: 0xFF where data is kept, 0 in the muted sample.
ORV_INLINE uint32_t keepPattern(int32_t mutedPhase) {
    const uint8_t keepFirst = mutedPhase == 0 ? 0 : 0xFF;
    const uint8_t keepSecond = mutedPhase == 1 ? 0 : 0xFF;
    const uint8_t frame[4] = {keepFirst, keepFirst, keepSecond, keepSecond};
    uint32_t word = 0;
    std::memcpy(&word, frame, sizeof word);
    return word;
}

// Writes the samples in the muted phase at bytes [from, to) of a run as 0; `from` is even.
ORV_INLINE void zeroMutedTail(uint8_t* dst, uint32_t from, uint32_t to, int32_t mutedPhase) {
    if (mutedPhase == kNoPhase) return;
    const bool firstIsMuted = static_cast<int32_t>((from >> 1) & 1) == mutedPhase;
    for (uint32_t k = firstIsMuted ? from : from + 2; k + 1 < to; k += 4) {
        dst[k] = 0;
        dst[k + 1] = 0;
    }
}

// The tail of a run, bytes [from, bytes) with `from` even: each sample scaled by `volume` in
// double precision, truncated toward zero and wrapped to 16 bits; muted samples written as 0.
ORV_INLINE void scaleRunFrom(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t bytes,
                             double volume, int32_t mutedPhase) {
    // Offsets of the pointer width, so that the compiler vectorises the loop.
    for (size_t k = from; k < bytes; k += 2) {
        const auto sample = static_cast<int16_t>((src[k] << 8) | src[k + 1]);
        const auto bits =
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(sample) * volume));
        dst[k] = static_cast<uint8_t>(bits >> 8);
        dst[k + 1] = static_cast<uint8_t>(bits);
    }
    zeroMutedTail(dst, from, bytes, mutedPhase);
}

// The same, copied unchanged instead of scaled.
ORV_INLINE void maskRunFrom(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t bytes,
                            int32_t mutedPhase) {
    std::memcpy(dst + from, src + from, bytes - from);
    zeroMutedTail(dst, from, bytes, mutedPhase);
}

// A row's sample kernel (KernelRow::samples) from the vector bodies of one instruction set:
// `ScaleBody` and `MaskBody` write the leading whole 16-byte blocks (four frames) of the run,
// scaled or unchanged, muted samples as 0, and return the bytes they wrote; the tails finish
// the run, and a last odd byte is copied unchanged.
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

}  // namespace orv
