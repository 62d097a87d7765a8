// The copy and zero loops of the piece rules: a piece that is copied unchanged or zeroed
// whole (volume 1.0, byte streams, the whole-stream mute) goes through these, not through
// the C runtime's memcpy and memset. On the 32-bit build the DLL carries the C runtime of
// its own toolchain, and under Wine, where the product is tested, its memcpy reaches about
// half the speed of these loops at 16 KiB. They were measured, in orv_benchmarks, against
// the fastest of memcpy, an SSE2 loop, an AVX loop and the block-move instruction for copies,
// and of memset, SSE2 and AVX store loops and the block-store instruction for zeroing, over
// the same blocks on both builds. Pieces of up to 64 bytes, the cost per block of small
// blocks, are moved inline without a loop.
#pragma once

#include <cstdint>
#include <cstring>

#include "relay/kernel_isa.h"

#if ORV_KERNEL_X86
#include <immintrin.h>
#endif

// The C runtime's, for the portable rules.
void ORV_KERNEL_CALL copyPortable(uint8_t* dst, const uint8_t* src, uint32_t n);
void ORV_KERNEL_CALL zeroPortable(uint8_t* dst, uint32_t n);

#if ORV_KERNEL_X86

// Pieces up to this size are moved with a few overlapping loads and stores, without a loop.
constexpr uint32_t kSmallPiece = 64;

// Copies n <= 64 bytes.
ORV_INLINE void copySmall(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n >= 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
        if (n > 32) {
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
            const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 32));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), second);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 32), third);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), tail);
    } else if (n >= 8) {
        uint64_t head = 0, tail = 0;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head = 0, tail = 0;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
        const uint8_t first = src[0], middle = src[n / 2], last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
}

ORV_INLINE void zeroSmall(uint8_t* dst, uint32_t n) {
    if (n >= 16) {
        const __m128i zero = _mm_setzero_si128();
        if (n > 32) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 32), zero);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), zero);
    } else if (n >= 8) {
        const uint64_t zero = 0;
        std::memcpy(dst, &zero, 8);
        std::memcpy(dst + n - 8, &zero, 8);
    } else if (n >= 4) {
        const uint32_t zero = 0;
        std::memcpy(dst, &zero, 4);
        std::memcpy(dst + n - 4, &zero, 4);
    } else if (n > 0) {
        dst[0] = 0;
        dst[n / 2] = 0;
        dst[n - 1] = 0;
    }
}

// Copies or zeroes n > 64 bytes with SSE2 loops.
void ORV_KERNEL_CALL copyLoopSse2(uint8_t* dst, const uint8_t* src, uint32_t n);
void ORV_KERNEL_CALL zeroLoopSse2(uint8_t* dst, uint32_t n);
// The same, with the block-move and block-store instructions from the sizes where they
// store wider than SSE2 can, on processors with fast strings.
void ORV_KERNEL_CALL copyBlocksSse2(uint8_t* dst, const uint8_t* src, uint32_t n);
void ORV_KERNEL_CALL zeroBlocksSse2(uint8_t* dst, uint32_t n);

#endif  // ORV_KERNEL_X86

#if ORV_KERNEL_AVX2
// Copies or zeroes n > 64 bytes with 32-byte AVX moves, as fast as the block instructions
// at every size.
void ORV_KERNEL_CALL copyLoopAvx2(uint8_t* dst, const uint8_t* src, uint32_t n);
void ORV_KERNEL_CALL zeroLoopAvx2(uint8_t* dst, uint32_t n);
#endif
