// What the copy and zero kernels of the vector instruction sets share: the alignment of their
// stores, and the processor's block-move and block-store instructions (rep movsb, rep stosb)
// for the rows whose processors run them at full width (the "-strings" rows). x86 builds only.
// The vector rows copy and zero with loops of their own, not with the C runtime's memcpy and
// memset: the DLL carries the runtime of its own toolchain, whose routines fall far behind
// these loops under Wine (docs/performance.md).
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/orv_platform.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace orv {

// How far the destination lies past the source modulo the 4 KiB page. Where it lies a little
// past it, loads wait on the stores just made to the same offsets of a page (4K aliasing):
// the block-move instruction then runs an order of magnitude slower than vector moves, and a
// loop that copies forward loses about a tenth of its speed.
ORV_INLINE uint32_t pageDistance(const uint8_t* dst, const uint8_t* src) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst) -
                                 reinterpret_cast<uintptr_t>(src)) &
           4095u;
}

// True where the block-move instruction stalls on 4K aliasing.
ORV_INLINE bool blockMoveStalls(const uint8_t* dst, const uint8_t* src) {
    const uint32_t distance = pageDistance(dst, src);
    return distance != 0 && distance < 64;
}

// True where a vector loop copies backward, from the end of the piece down, so that its loads
// never meet its recent stores at the same offsets of a page.
ORV_INLINE bool copyBackward(const uint8_t* dst, const uint8_t* src) {
    const uint32_t distance = pageDistance(dst, src);
    return distance != 0 && distance < 512;
}

// Copies n bytes with the block-move instruction.
ORV_INLINE void blockMove(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(_MSC_VER) && !defined(__clang__)
    __movsb(dst, src, n);
#else
    __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
#endif
}

// Writes n bytes of 0 with the block-store instruction.
ORV_INLINE void blockZero(uint8_t* dst, size_t n) {
#if defined(_MSC_VER) && !defined(__clang__)
    __stosb(dst, 0, n);
#else
    __asm__ volatile("rep stosb" : "+D"(dst), "+c"(n) : "a"(0) : "memory");
#endif
}

// The bytes from `at` up to the first multiple of `alignment` (a power of two) past it, 1 to
// `alignment`; and from the last multiple before it, 1 to `alignment`. A loop stores from
// there to aligned addresses, after or before one unaligned store, so that no store splits
// across two cache lines.
ORV_INLINE uint32_t toNextBoundary(const uint8_t* at, uint32_t alignment) {
    return alignment - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at) & (alignment - 1));
}

ORV_INLINE uint32_t fromLastBoundary(const uint8_t* at, uint32_t alignment) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(at) - 1) & (alignment - 1)) + 1;
}

}  // namespace orv
