#include "relay/copy_loops.h"

#include <cstddef>

void ORV_KERNEL_CALL copyPortable(uint8_t* dst, const uint8_t* src, uint32_t n) {
    std::memcpy(dst, src, n);
}

void ORV_KERNEL_CALL zeroPortable(uint8_t* dst, uint32_t n) { std::memset(dst, 0, n); }

#if ORV_KERNEL_X86

namespace {

// From these sizes on the SSE2 rules copy and zero with the processor's block instructions,
// which store wider than SSE2 can where the processor has fast strings. The AVX2 loops are
// as fast as those instructions at every size.
constexpr uint32_t kBlockMoveSize = 2048;
constexpr uint32_t kBlockStoreSize = 4096;

// The block-move instruction runs an order of magnitude slower than vector moves when the
// destination lies a few bytes past the source modulo the 4 KiB page (4K aliasing).
bool blockMoveStalls(const uint8_t* dst, const uint8_t* src) {
    const auto distance =
        (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095u;
    return distance != 0 && distance < 64;
}

void blockMove(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(_MSC_VER) && !defined(__clang__)
    __movsb(dst, src, n);
#else
    __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
#endif
}

void blockZero(uint8_t* dst, size_t n) {
#if defined(_MSC_VER) && !defined(__clang__)
    __stosb(dst, 0, n);
#else
    __asm__ volatile("rep stosb" : "+D"(dst), "+c"(n) : "a"(0) : "memory");
#endif
}

// The bytes from `dst` to the next multiple of `alignment` (a power of two) past it: after
// a first unaligned store, the loops store to aligned addresses, so that no store splits
// across two cache lines.
uint32_t toNextAligned(const uint8_t* dst, uint32_t alignment) {
    return alignment - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst) & (alignment - 1));
}

void move64Sse2(uint8_t* to, const uint8_t* from) {
    const auto* in = reinterpret_cast<const __m128i*>(from);
    auto* out = reinterpret_cast<__m128i*>(to);
    const __m128i a = _mm_loadu_si128(in);
    const __m128i b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2);
    const __m128i d = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(out, a);
    _mm_storeu_si128(out + 1, b);
    _mm_storeu_si128(out + 2, c);
    _mm_storeu_si128(out + 3, d);
}

void zero64Sse2(uint8_t* to) {
    const __m128i zero = _mm_setzero_si128();
    auto* out = reinterpret_cast<__m128i*>(to);
    _mm_storeu_si128(out, zero);
    _mm_storeu_si128(out + 1, zero);
    _mm_storeu_si128(out + 2, zero);
    _mm_storeu_si128(out + 3, zero);
}

}  // namespace

// Copies n > 64 bytes: the first 64, then 64 per step from the next 16-byte boundary of the
// destination, the last 64 ending at n (rewriting some bytes with the same values).
void ORV_KERNEL_CALL copyLoopSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    move64Sse2(dst, src);
    for (uint32_t k = toNextAligned(dst, 16); k + 64 < n; k += 64) move64Sse2(dst + k, src + k);
    move64Sse2(dst + n - 64, src + n - 64);
}

void ORV_KERNEL_CALL zeroLoopSse2(uint8_t* dst, uint32_t n) {
    zero64Sse2(dst);
    for (uint32_t k = toNextAligned(dst, 16); k + 64 < n; k += 64) zero64Sse2(dst + k);
    zero64Sse2(dst + n - 64);
}

void ORV_KERNEL_CALL copyBlocksSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n >= kBlockMoveSize && !blockMoveStalls(dst, src)) {
        blockMove(dst, src, n);
    } else {
        copyLoopSse2(dst, src, n);
    }
}

void ORV_KERNEL_CALL zeroBlocksSse2(uint8_t* dst, uint32_t n) {
    if (n >= kBlockStoreSize) {
        blockZero(dst, n);
    } else {
        zeroLoopSse2(dst, n);
    }
}

#endif  // ORV_KERNEL_X86

#if ORV_KERNEL_AVX2

namespace {

ORV_TARGET_AVX2 __m256i load32(const uint8_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

ORV_TARGET_AVX2 void store32(uint8_t* to, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
}

ORV_TARGET_AVX2 void move128Avx2(uint8_t* to, const uint8_t* from) {
    const __m256i a = load32(from), b = load32(from + 32);
    const __m256i c = load32(from + 64), d = load32(from + 96);
    store32(to, a);
    store32(to + 32, b);
    store32(to + 64, c);
    store32(to + 96, d);
}

ORV_TARGET_AVX2 void zero128Avx2(uint8_t* to) {
    const __m256i zero = _mm256_setzero_si256();
    store32(to, zero);
    store32(to + 32, zero);
    store32(to + 64, zero);
    store32(to + 96, zero);
}

}  // namespace

// Copies n > 64 bytes with 32-byte moves: up to 128 at once; beyond, the first 128, then
// 128 per step from the next 32-byte boundary of the destination, the last 128 ending at n.
ORV_TARGET_AVX2 void ORV_KERNEL_CALL copyLoopAvx2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n <= 128) {
        const __m256i a = load32(src), b = load32(src + 32);
        const __m256i c = load32(src + n - 64), d = load32(src + n - 32);
        store32(dst, a);
        store32(dst + 32, b);
        store32(dst + n - 64, c);
        store32(dst + n - 32, d);
        return;
    }
    move128Avx2(dst, src);
    for (uint32_t k = toNextAligned(dst, 32); k + 128 < n; k += 128) {
        move128Avx2(dst + k, src + k);
    }
    move128Avx2(dst + n - 128, src + n - 128);
}

ORV_TARGET_AVX2 void ORV_KERNEL_CALL zeroLoopAvx2(uint8_t* dst, uint32_t n) {
    if (n <= 128) {
        const __m256i zero = _mm256_setzero_si256();
        store32(dst, zero);
        store32(dst + 32, zero);
        store32(dst + n - 64, zero);
        store32(dst + n - 32, zero);
        return;
    }
    zero128Avx2(dst);
    for (uint32_t k = toNextAligned(dst, 32); k + 128 < n; k += 128) zero128Avx2(dst + k);
    zero128Avx2(dst + n - 128);
}

#endif  // ORV_KERNEL_AVX2
