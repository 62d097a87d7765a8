// The SSE2 gain and mute kernels: the leading whole 16-byte blocks (four frames) of a
// sample run in vector bodies, the rest by the portable kernels.
#include "relay/kernel_isa.h"

#if ORV_KERNEL_X86

#include <immintrin.h>

namespace {

__m128i swapBytes16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Scales four int32 samples; each result as int32, of which the low 16 bits count.
__m128i scaleFourSse2(__m128i samples, __m128d gain) {
    const __m128i first = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(samples), gain));
    const __m128i upper = _mm_shuffle_epi32(samples, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i second = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(upper), gain));
    return _mm_unpacklo_epi64(first, second);
}

// The vector bodies work the leading whole 16-byte blocks (four frames) of a run of samples
// that starts in the first-sample phase, and return the bytes they wrote; the scalar tails
// finish the run. Conversions truncate like the scalar rule as long as every product fits
// in 32 bits.
//
// The SSE2 bodies work each channel on its own: the frames' samples are byte-swapped into
// little-endian words, and a multiply-add against the weights (1, 0) or (0, 1) sign-extends
// the first or the second sample of each frame into a 32-bit lane.

uint32_t scaleBodySse2(uint8_t* dst, const uint8_t* src, uint32_t bytes, double volume) {
    const __m128d gain = _mm_set1_pd(volume);
    const __m128i firstSample = _mm_set1_epi32(1);
    const __m128i secondSample = _mm_set1_epi32(1 << 16);
    const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
    const uint32_t blocks = bytes & ~15u;
    for (uint32_t k = 0; k < blocks; k += 16) {
        const __m128i frames =
            swapBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        const __m128i first = scaleFourSse2(_mm_madd_epi16(frames, firstSample), gain);
        const __m128i second = scaleFourSse2(_mm_madd_epi16(frames, secondSample), gain);
        const __m128i words =
            _mm_or_si128(_mm_and_si128(first, lowHalf), _mm_slli_epi32(second, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), swapBytes16(words));
    }
    return blocks;
}

// Scales the samples of channel `kKept` (0 first, 1 second) and writes the other as 0.
template <int kKept>
uint32_t scaleKeptSse2(uint8_t* dst, const uint8_t* src, uint32_t bytes, double volume) {
    const __m128d gain = _mm_set1_pd(volume);
    const __m128i kept = _mm_set1_epi32(kKept == 0 ? 1 : 1 << 16);
    const __m128i lowHalf = _mm_set1_epi32(0xFFFF);
    const uint32_t blocks = bytes & ~15u;
    for (uint32_t k = 0; k < blocks; k += 16) {
        const __m128i frames =
            swapBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        const __m128i scaled = scaleFourSse2(_mm_madd_epi16(frames, kept), gain);
        const __m128i out = kKept == 0 ? _mm_and_si128(swapBytes16(scaled), lowHalf)
                                       : swapBytes16(_mm_slli_epi32(scaled, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), out);
    }
    return blocks;
}

uint32_t maskBodySse2(uint8_t* dst, const uint8_t* src, uint32_t bytes, uint32_t keep) {
    const __m128i keepMask = _mm_set1_epi32(static_cast<int>(keep));
    const auto mask16 = [keepMask](uint8_t* to, const uint8_t* from) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_and_si128(raw, keepMask));
    };
    const uint32_t steps = bytes & ~63u;
    uint32_t k = 0;
    for (; k < steps; k += 64) {
        mask16(dst + k, src + k);
        mask16(dst + k + 16, src + k + 16);
        mask16(dst + k + 32, src + k + 32);
        mask16(dst + k + 48, src + k + 48);
    }
    for (; bytes - k >= 16; k += 16) mask16(dst + k, src + k);
    return k;
}

uint32_t scaleSse2(uint8_t* dst, const uint8_t* src, uint32_t bytes, double volume,
                   int32_t mutedPhase) {
    if (mutedPhase == 0) return scaleKeptSse2<1>(dst, src, bytes, volume);
    if (mutedPhase == 1) return scaleKeptSse2<0>(dst, src, bytes, volume);
    return scaleBodySse2(dst, src, bytes, volume);
}

}  // namespace

void ORV_KERNEL_CALL writeSamplesSse2(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                                      int32_t mutedPhase) {
    writeSamplesWith<scaleSse2, maskBodySse2>(dst, src, n, volume, mutedPhase);
}

#endif  // ORV_KERNEL_X86
