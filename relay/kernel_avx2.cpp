// The AVX2 gain and mute kernels: the leading whole 16-byte blocks (four frames) of a
// sample run in vector bodies, the rest by the portable kernels. Every routine here is
// compiled for AVX2 alone and runs only where the processor has it.
#include "relay/kernel_isa.h"

#if ORV_KERNEL_AVX2

#include <immintrin.h>

namespace {

constexpr char Z = -128;  // shuffle index that writes a 0 byte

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
    // Of 16 bytes in both lanes: samples 0 and 1 to lane 0, 2 and 3 to lane 1 (inLow), or
    // samples 4 to 7 (inHigh).
    const __m256i inLow = _mm256_setr_epi8(1, 0, Z, Z, Z, Z, Z, Z, 3, 2, Z, Z, Z, Z, Z, Z,  //
                                           5, 4, Z, Z, Z, Z, Z, Z, 7, 6, Z, Z, Z, Z, Z, Z);
    const __m256i inHigh = _mm256_setr_epi8(9, 8, Z, Z, Z, Z, Z, Z, 11, 10, Z, Z, Z, Z, Z, Z,  //
                                            13, 12, Z, Z, Z, Z, Z, Z, 15, 14, Z, Z, Z, Z, Z, Z);
    const __m256i raw =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    const __m128i low = _mm256_cvttpd_epi32(_mm256_mul_pd(samplesAsDoubles(raw, inLow), gain));
    const __m128i high = _mm256_cvttpd_epi32(_mm256_mul_pd(samplesAsDoubles(raw, inHigh), gain));
    __m128i out;
    if (kWithinUnity) {
        // Eight 16-bit results, high byte first.
        const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
        out = _mm_shuffle_epi8(_mm_packs_epi32(low, high), swap);
    } else {
        // The low 16 bits of four int32, high byte first, into bytes 0 to 7 (outLow) or 8 to
        // 15 (outHigh).
        const __m128i outLow = _mm_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, Z, Z, Z, Z, Z, Z, Z, Z);
        const __m128i outHigh = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 1, 0, 5, 4, 9, 8, 13, 12);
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
    // The kept sample of frames 0 and 1 to lane 0, of frames 2 and 3 to lane 1.
    const __m256i placement =
        kept == 0 ? _mm256_setr_epi8(1, 0, Z, Z, Z, Z, Z, Z, 5, 4, Z, Z, Z, Z, Z, Z,  //
                                     9, 8, Z, Z, Z, Z, Z, Z, 13, 12, Z, Z, Z, Z, Z, Z)
                  : _mm256_setr_epi8(3, 2, Z, Z, Z, Z, Z, Z, 7, 6, Z, Z, Z, Z, Z, Z,  //
                                     11, 10, Z, Z, Z, Z, Z, Z, 15, 14, Z, Z, Z, Z, Z, Z);
    // The four results, high byte first, into the kept sample of each frame.
    const __m128i out = kept == 0 ? _mm_setr_epi8(1, 0, Z, Z, 5, 4, Z, Z, 9, 8, Z, Z, 13, 12, Z, Z)
                                  : _mm_setr_epi8(Z, Z, 1, 0, Z, Z, 5, 4, Z, Z, 9, 8, Z, Z, 13, 12);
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
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_and_si256(raw, keepMask));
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

}  // namespace

ORV_TARGET_AVX2 void ORV_KERNEL_CALL writeSamplesAvx2(uint8_t* dst, const uint8_t* src, uint32_t n,
                                                      double volume, int32_t mutedPhase) {
    writeSamplesWith<scaleAvx2, maskBodyAvx2>(dst, src, n, volume, mutedPhase);
}

#endif  // ORV_KERNEL_AVX2
