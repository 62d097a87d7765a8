// The AVX2 kernels: copy and zeroing in 32-byte moves, or for large copies with the
// block-move instruction where the processor runs it at full width, and the gain and mute
// bodies of the sample runs, whose tails the portable code finishes. Every routine here is
// compiled for AVX2 alone and runs only where the processor has it.
#include "relay/kernel_row.h"

#if ORV_KERNEL_AVX2

#include <immintrin.h>

#include "relay/kernel_moves.h"
#include "relay/kernel_samples.h"

// Compiles one routine for AVX2, so that nothing else of the module uses AVX2 instructions.
#if defined(_MSC_VER) && !defined(__clang__)
#define ORV_TARGET_AVX2
#else
#define ORV_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace orv {

namespace {

// ---- copy and zeroing ----

// From this size on, the "-strings" row copies with the block-move instruction, which is then
// at least as fast as the 32-byte moves on processors with fast strings; for zeroing the
// loop is as fast at every size (measured as docs/performance.md describes).
constexpr uint32_t kBlockMoveFrom = 16384;

ORV_TARGET_AVX2 ORV_INLINE __m256i load32(const uint8_t* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

ORV_TARGET_AVX2 ORV_INLINE void store32(uint8_t* to, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
}

ORV_TARGET_AVX2 ORV_INLINE void move128(uint8_t* to, const uint8_t* from) {
    const __m256i a = load32(from), b = load32(from + 32);
    const __m256i c = load32(from + 64), d = load32(from + 96);
    store32(to, a);
    store32(to + 32, b);
    store32(to + 64, c);
    store32(to + 96, d);
}

ORV_TARGET_AVX2 ORV_INLINE void zero128(uint8_t* to) {
    const __m256i zero = _mm256_setzero_si256();
    store32(to, zero);
    store32(to + 32, zero);
    store32(to + 64, zero);
    store32(to + 96, zero);
}

// n > 128, from the end down: the last 32 bytes, then 128 per step down from the last 32-byte
// boundary before the end of the destination, the first 128 last.
ORV_TARGET_AVX2 ORV_INLINE void copyDownAvx2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    store32(dst + n - 32, load32(src + n - 32));
    const uint32_t end = n - fromLastBoundary(dst + n, 32);
    const uint8_t* from = src + end;
    for (uint8_t* to = dst + end; to > dst + 128; to -= 128, from -= 128) {
        move128(to - 128, from - 128);
    }
    move128(dst, src);
}

// n > 64. Up to 128 bytes: the first and the last 64. Beyond: the first 32, then 128 per step
// from the first 32-byte boundary past the destination, the last 128 ending at n (rewriting
// some bytes with the same values); or the same from the end down, where the destination lies
// a little past the source in its page. The loops run on pointers alone, so that on the
// 32-bit build nothing of them waits on the stack.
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
    if (copyBackward(dst, src)) {
        copyDownAvx2(dst, src, n);
        return;
    }
    uint8_t* const lastTo = dst + n - 128;
    const uint8_t* const lastFrom = src + n - 128;
    const uint32_t start = toNextBoundary(dst, 32);
    store32(dst, load32(src));
    const uint8_t* from = src + start;
    for (uint8_t* to = dst + start; to < lastTo; to += 128, from += 128) move128(to, from);
    move128(lastTo, lastFrom);
}

ORV_TARGET_AVX2 void ORV_KERNEL_CALL zeroLoopAvx2(uint8_t* dst, uint32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    if (n <= 128) {
        store32(dst, zero);
        store32(dst + 32, zero);
        store32(dst + n - 64, zero);
        store32(dst + n - 32, zero);
        return;
    }
    uint8_t* const last = dst + n - 128;
    store32(dst, zero);
    for (uint8_t* to = dst + toNextBoundary(dst, 32); to < last; to += 128) zero128(to);
    zero128(last);
}

ORV_TARGET_AVX2 void ORV_KERNEL_CALL copyStringsAvx2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n >= kBlockMoveFrom && !blockMoveStalls(dst, src)) {
        blockMove(dst, src, n);
    } else {
        copyLoopAvx2(dst, src, n);
    }
}

// ---- gain and mute ----

// The byte shuffles are written as the 16-bit words of their index bytes.

// Two shuffle indices that write the 16-bit word at bytes `at` and `at + 1` of the source
// with its bytes swapped: a big-endian sample turned little-endian, or back.
constexpr short swappedWord(int at) { return static_cast<short>((at + 1) | at << 8); }

// Two shuffle indices that write two 0 bytes.
constexpr short kZeroWord = static_cast<short>(0x8080);

// The shuffle of a 64-bit lane that puts sample `s` of 16 bytes, low byte first, into the
// lane's low two bytes and zeroes its other bytes.
constexpr int64_t sampleToLane(int s) {
    return static_cast<int64_t>(0x8080808080800000ULL | static_cast<uint16_t>(swappedWord(2 * s)));
}

// Four samples as exact doubles, without a conversion instruction: `placement` puts each
// sample, low byte first, into the low bytes of a 64-bit word; with the exponent of 2^52
// and the sign bit flipped, the word is the double 2^52 + 32768 + sample, and the bias is
// subtracted again.
ORV_TARGET_AVX2 __m256d samplesAsDoubles(__m256i raw, __m256i placement) {
    const __m256i exponentAndOffset = _mm256_set1_epi64x(0x4330000000008000LL);
    const __m256d bias = _mm256_set1_pd(4503599627370496.0 + 32768.0);
    const __m256i words = _mm256_xor_si256(_mm256_shuffle_epi8(raw, placement), exponentAndOffset);
    return _mm256_sub_pd(_mm256_castsi256_pd(words), bias);
}

// Sixteen sample bytes from `from` to `to`, each 16-bit result picked from the converted
// lanes. With kWithinUnity (-1 < volume < 1) every result fits in 16 bits and a saturating
// pack joins them; otherwise a shuffle picks the low 16 bits of each.
template <bool kWithinUnity>
ORV_TARGET_AVX2 void scaleSixteenAvx2(uint8_t* to, const uint8_t* from, __m256d gain) {
    // The same 16 bytes in both 128-bit lanes, so that each shuffle reaches all of them.
    const __m256i raw =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    const __m256i samples0to3 =
        _mm256_setr_epi64x(sampleToLane(0), sampleToLane(1), sampleToLane(2), sampleToLane(3));
    const __m256i samples4to7 =
        _mm256_setr_epi64x(sampleToLane(4), sampleToLane(5), sampleToLane(6), sampleToLane(7));
    const __m128i low =
        _mm256_cvttpd_epi32(_mm256_mul_pd(samplesAsDoubles(raw, samples0to3), gain));
    const __m128i high =
        _mm256_cvttpd_epi32(_mm256_mul_pd(samplesAsDoubles(raw, samples4to7), gain));
    __m128i out;
    if (kWithinUnity) {
        // Eight 16-bit results, high byte first.
        const __m128i swap =
            _mm_setr_epi16(swappedWord(0), swappedWord(2), swappedWord(4), swappedWord(6),
                           swappedWord(8), swappedWord(10), swappedWord(12), swappedWord(14));
        out = _mm_shuffle_epi8(_mm_packs_epi32(low, high), swap);
    } else {
        // The low 16 bits of four int32, high byte first, into bytes 0 to 7 (outLow) or 8 to
        // 15 (outHigh).
        const __m128i outLow =
            _mm_setr_epi16(swappedWord(0), swappedWord(4), swappedWord(8), swappedWord(12),
                           kZeroWord, kZeroWord, kZeroWord, kZeroWord);
        const __m128i outHigh =
            _mm_setr_epi16(kZeroWord, kZeroWord, kZeroWord, kZeroWord, swappedWord(0),
                           swappedWord(4), swappedWord(8), swappedWord(12));
        out = _mm_or_si128(_mm_shuffle_epi8(low, outLow), _mm_shuffle_epi8(high, outHigh));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), out);
}

template <bool kWithinUnity>
ORV_TARGET_AVX2 uint32_t scaleBodyAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes,
                                       double volume) {
    const __m256d gain = _mm256_set1_pd(volume);
    const uint32_t pairs = bytes & ~31u;
    uint32_t k = 0;
    for (; k < pairs; k += 32) {
        scaleSixteenAvx2<kWithinUnity>(dst + k, src + k, gain);
        scaleSixteenAvx2<kWithinUnity>(dst + k + 16, src + k + 16, gain);
    }
    if (bytes - k >= 16) {
        scaleSixteenAvx2<kWithinUnity>(dst + k, src + k, gain);
        k += 16;
    }
    return k;
}

// Sixteen sample bytes of which `placement` picks the kept sample of each frame and `out`
// puts the results back, the other sample written as 0.
ORV_TARGET_AVX2 void scaleKeptSixteenAvx2(uint8_t* to, const uint8_t* from, __m256d gain,
                                          __m256i placement, __m128i out) {
    const __m256i raw =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    const __m128i scaled =
        _mm256_cvttpd_epi32(_mm256_mul_pd(samplesAsDoubles(raw, placement), gain));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(scaled, out));
}

// Scales the samples of channel `kept` (0 first, 1 second) and writes the other as 0.
ORV_TARGET_AVX2 uint32_t scaleKeptAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes,
                                       double volume, int32_t kept) {
    // The kept sample of frames 0 and 1 to the 128-bit lane 0, of frames 2 and 3 to lane 1.
    const __m256i placement = kept == 0 ? _mm256_setr_epi64x(sampleToLane(0), sampleToLane(2),
                                                             sampleToLane(4), sampleToLane(6))
                                        : _mm256_setr_epi64x(sampleToLane(1), sampleToLane(3),
                                                             sampleToLane(5), sampleToLane(7));
    // The four results, high byte first, into the kept sample of each frame.
    const __m128i out = kept == 0
                            ? _mm_setr_epi16(swappedWord(0), kZeroWord, swappedWord(4), kZeroWord,
                                             swappedWord(8), kZeroWord, swappedWord(12), kZeroWord)
                            : _mm_setr_epi16(kZeroWord, swappedWord(0), kZeroWord, swappedWord(4),
                                             kZeroWord, swappedWord(8), kZeroWord, swappedWord(12));
    const __m256d gain = _mm256_set1_pd(volume);
    const uint32_t pairs = bytes & ~31u;
    uint32_t k = 0;
    for (; k < pairs; k += 32) {
        scaleKeptSixteenAvx2(dst + k, src + k, gain, placement, out);
        scaleKeptSixteenAvx2(dst + k + 16, src + k + 16, gain, placement, out);
    }
    if (bytes - k >= 16) {
        scaleKeptSixteenAvx2(dst + k, src + k, gain, placement, out);
        k += 16;
    }
    return k;
}

ORV_TARGET_AVX2 void maskThirtyTwoAvx2(uint8_t* to, const uint8_t* from, __m256i keepMask) {
    store32(to, _mm256_and_si256(load32(from), keepMask));
}

ORV_TARGET_AVX2 uint32_t maskBodyAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes,
                                      uint32_t keep) {
    const __m256i keepMask = _mm256_set1_epi32(static_cast<int>(keep));
    const uint32_t steps = bytes & ~127u;
    uint32_t k = 0;
    for (; k < steps; k += 128) {
        maskThirtyTwoAvx2(dst + k, src + k, keepMask);
        maskThirtyTwoAvx2(dst + k + 32, src + k + 32, keepMask);
        maskThirtyTwoAvx2(dst + k + 64, src + k + 64, keepMask);
        maskThirtyTwoAvx2(dst + k + 96, src + k + 96, keepMask);
    }
    for (; bytes - k >= 32; k += 32) maskThirtyTwoAvx2(dst + k, src + k, keepMask);
    return k;
}

ORV_TARGET_AVX2 uint32_t scaleAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes, double volume,
                                   int32_t mutedPhase) {
    if (mutedPhase != kNoPhase) return scaleKeptAvx2(dst, src, bytes, volume, 1 - mutedPhase);
    return volume > -1.0 && volume < 1.0 ? scaleBodyAvx2<true>(dst, src, bytes, volume)
                                         : scaleBodyAvx2<false>(dst, src, bytes, volume);
}

ORV_TARGET_AVX2 void ORV_KERNEL_CALL writeSamplesAvx2(uint8_t* dst, const uint8_t* src, uint32_t n,
                                                      double volume, int32_t mutedPhase) {
    writeSamplesWith<scaleAvx2, maskBodyAvx2>(dst, src, n, volume, mutedPhase);
}

}  // namespace

extern constexpr KernelRow kAvx2StringKernels{
    "avx2-strings", feature::kSse2 | feature::kAvx2 | feature::kFastStrings, copyStringsAvx2,
    zeroLoopAvx2, writeSamplesAvx2};
extern constexpr KernelRow kAvx2Kernels{"avx2", feature::kSse2 | feature::kAvx2, copyLoopAvx2,
                                        zeroLoopAvx2, writeSamplesAvx2};

}  // namespace orv

#endif  // ORV_KERNEL_AVX2
