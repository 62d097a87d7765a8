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

// True where the block-move instruction runs an order of magnitude slower than vector moves:
// the destination a few bytes past the source modulo the 4 KiB page (4K aliasing).
ORV_INLINE bool blockMoveStalls(const uint8_t* dst, const uint8_t* src) {
    const auto distance =
        (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095u;
    return distance != 0 && distance < 64;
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

// The bytes from `dst` up to the next multiple of `alignment` (a power of two), 0 where
// `dst` is one: the loops store from there to aligned addresses, so that no store splits
// across two cache lines.
ORV_INLINE uint32_t toAligned(const uint8_t* dst, uint32_t alignment) {
    return static_cast<uint32_t>(0u - reinterpret_cast<uintptr_t>(dst)) & (alignment - 1);
}

}  // namespace orv
