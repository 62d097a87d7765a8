/*
 * Supplies the plain ways of copying and zeroing a block that the relay is timed against, and
 * reference loops for its sample arithmetic. copyWays and zeroWays build lists of named function
 * pointers with one common signature, so a caller can run them interchangeably. Vector and
 * string-instruction ways are compiled in only where SSE2 is enabled, and the AVX ones are listed
 * only after a check at run time.
 */
#include "baselines.h"

#include <cstring>

#include "host/relay_rules.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define ORV_BENCH_X86 1
#else
#define ORV_BENCH_X86 0
#endif

namespace bench {

namespace {

void copyWithMemcpy(uint8_t* dst, const uint8_t* src, uint32_t n) { std::memcpy(dst, src, n); }

void zeroWithMemset(uint8_t* dst, const uint8_t*, uint32_t n) { std::memset(dst, 0, n); }

#if ORV_BENCH_X86

// Finishes the tail the vector loops leave, starting at offset `from`. For n = 100, copyWithSse2
// moves 64 bytes, then two steps of 16 up to 96, and leaves 4 for this loop.
void copyBytes(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t n) {
    for (uint32_t k = from; k < n; ++k) dst[k] = src[k];
}

void zeroBytes(uint8_t* dst, uint32_t from, uint32_t n) {
    for (uint32_t k = from; k < n; ++k) dst[k] = 0;
}

// 64 bytes a step, then 16, then bytes.
void copyWithSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    uint32_t k = 0;
    // k never passes n, so n - k cannot wrap, whereas k + 64 could overflow for an n near the top
    // of uint32_t.
    for (; n - k >= 64; k += 64) {
        const auto* from = reinterpret_cast<const __m128i*>(src + k);
        auto* to = reinterpret_cast<__m128i*>(dst + k);
        // The unaligned forms of load and store are used throughout, so neither pointer needs
        // 16-byte alignment.
        const __m128i a = _mm_loadu_si128(from);
        const __m128i b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2);
        const __m128i d = _mm_loadu_si128(from + 3);
        _mm_storeu_si128(to, a);
        _mm_storeu_si128(to + 1, b);
        _mm_storeu_si128(to + 2, c);
        _mm_storeu_si128(to + 3, d);
    }
    for (; n - k >= 16; k += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
    }
    copyBytes(dst, src, k, n);
}

void zeroWithSse2(uint8_t* dst, const uint8_t*, uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    uint32_t k = 0;
    for (; n - k >= 64; k += 64) {
        auto* to = reinterpret_cast<__m128i*>(dst + k);
        _mm_storeu_si128(to, zero);
        _mm_storeu_si128(to + 1, zero);
        _mm_storeu_si128(to + 2, zero);
        _mm_storeu_si128(to + 3, zero);
    }
    for (; n - k >= 16; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), zero);
    zeroBytes(dst, k, n);
}

// 128 bytes a step, then 32, then bytes.
__attribute__((target("avx"))) void copyWithAvx(uint8_t* dst, const uint8_t* src, uint32_t n) {
    // The target attribute allows AVX in this function alone, whatever the file is compiled for.
    // Running it on a processor without AVX would fault, so callers must ask processorHasAvx()
    // first, as copyWays does.
    uint32_t k = 0;
    for (; n - k >= 128; k += 128) {
        const auto* from = reinterpret_cast<const __m256i*>(src + k);
        auto* to = reinterpret_cast<__m256i*>(dst + k);
        const __m256i a = _mm256_loadu_si256(from);
        const __m256i b = _mm256_loadu_si256(from + 1);
        const __m256i c = _mm256_loadu_si256(from + 2);
        const __m256i d = _mm256_loadu_si256(from + 3);
        _mm256_storeu_si256(to, a);
        _mm256_storeu_si256(to + 1, b);
        _mm256_storeu_si256(to + 2, c);
        _mm256_storeu_si256(to + 3, d);
    }
    for (; n - k >= 32; k += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)));
    }
    copyBytes(dst, src, k, n);
}

__attribute__((target("avx"))) void zeroWithAvx(uint8_t* dst, const uint8_t*, uint32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    uint32_t k = 0;
    for (; n - k >= 128; k += 128) {
        auto* to = reinterpret_cast<__m256i*>(dst + k);
        _mm256_storeu_si256(to, zero);
        _mm256_storeu_si256(to + 1, zero);
        _mm256_storeu_si256(to + 2, zero);
        _mm256_storeu_si256(to + 3, zero);
    }
    for (; n - k >= 32; k += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), zero);
    zeroBytes(dst, k, n);
}

void copyWithRepMovsb(uint8_t* dst, const uint8_t* src, uint32_t n) {
    // The instruction takes its count from the full-width register, so n is widened to size_t. The
    // constraints mark the pointers and count as changed by it, and the "memory" clobber says that
    // the buffers are accessed.
    size_t count = n;
    asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(count) : : "memory");
}

void zeroWithRepStosb(uint8_t* dst, const uint8_t*, uint32_t n) {
    size_t count = n;
    // The byte stored comes from the low part of the accumulator, which the "a" constraint sets to
    // 0.
    asm volatile("rep stosb" : "+D"(dst), "+c"(count) : "a"(0) : "memory");
}

#endif

}  // namespace

bool processorHasAvx() {
#if ORV_BENCH_X86
    // Also checks that the operating system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}

std::vector<BlockWay> copyWays() {
    std::vector<BlockWay> ways{{"memcpy", copyWithMemcpy}};
#if ORV_BENCH_X86
    ways.push_back({"sse2 loop", copyWithSse2});
    if (processorHasAvx()) ways.push_back({"avx loop", copyWithAvx});
    ways.push_back({"rep movsb", copyWithRepMovsb});
#endif
    return ways;
}

std::vector<BlockWay> zeroWays() {
    std::vector<BlockWay> ways{{"memset", zeroWithMemset}};
#if ORV_BENCH_X86
    ways.push_back({"sse2 loop", zeroWithSse2});
    if (processorHasAvx()) ways.push_back({"avx loop", zeroWithAvx});
    ways.push_back({"rep stosb", zeroWithRepStosb});
#endif
    return ways;
}

void referenceSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume) {
    // The condition k + 1 < n needs a whole pair of bytes: n = 5 handles offsets 0 and 2 and
    // leaves byte 4 untouched, and n of 0 or 1 writes nothing.
    for (uint32_t k = 0; k + 1 < n; k += 2) {
        const uint16_t bits = relay_rules::scaledSample(src[k], src[k + 1], volume);
        // Written high byte first: 0x1234 becomes 0x12, 0x34. Both source bytes are read before
        // either store, so dst may be the same buffer as src.
        dst[k] = static_cast<uint8_t>(bits >> 8);
        dst[k + 1] = static_cast<uint8_t>(bits);
    }
}

void referenceMutedSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                           int32_t mutedChannel) {
    for (uint32_t k = 0; k + 1 < n; k += 2) {
        uint16_t bits = relay_rules::scaledSample(src[k], src[k + 1], volume);
        // k >> 1 is the sample's index and its lowest bit the channel, so offsets 0, 2, 4 belong
        // to channels 0, 1, 0. A mutedChannel other than 0 or 1 silences nothing.
        if (static_cast<int32_t>((k >> 1) & 1) == mutedChannel) bits = 0;
        dst[k] = static_cast<uint8_t>(bits >> 8);
        dst[k + 1] = static_cast<uint8_t>(bits);
    }
}

}  // namespace bench
