// The SSE2 kernels: copy and zeroing in 16-byte moves, or with the block instructions where
// the processor runs them at full width, and the gain and mute bodies of the sample runs,
// four frames at a time, whose tails the portable code finishes.
#include "relay/kernel_row.h"

#if ORV_KERNEL_X86

#include <immintrin.h>

#include "relay/kernel_moves.h"
#include "relay/kernel_samples.h"

namespace orv {

namespace {

// ---- copy and zeroing ----

// From these sizes on, the "-strings" row copies and zeroes with the block instructions,
// which store wider than SSE2 can on processors with fast strings (measured as
// docs/performance.md describes).
constexpr uint32_t kBlockMoveFrom = 2048;
constexpr uint32_t kBlockStoreFrom = 4096;

ORV_INLINE __m128i load16(const uint8_t* from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}

ORV_INLINE void store16(uint8_t* to, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
}

ORV_INLINE void move64(uint8_t* to, const uint8_t* from) {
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

ORV_INLINE void zero64(uint8_t* to) {
    const __m128i zero = _mm_setzero_si128();
    store16(to, zero);
    store16(to + 16, zero);
    store16(to + 32, zero);
    store16(to + 48, zero);
}

// n > 64, from the end down: the last 16 bytes, then 64 per step down from the last 16-byte
// boundary before the end of the destination, the first 64 last.
ORV_INLINE void copyDownSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    store16(dst + n - 16, load16(src + n - 16));
    const uint32_t end = n - fromLastBoundary(dst + n, 16);
    const uint8_t* from = src + end;
    for (uint8_t* to = dst + end; to > dst + 64; to -= 64, from -= 64) move64(to - 64, from - 64);
    move64(dst, src);
}

// n > 64: the first 16 bytes, then 64 per step from the first 16-byte boundary past the
// destination, the last 64 ending at n (rewriting some bytes with the same values); or the
// same from the end down, where the destination lies a little past the source in its page.
// The loops run on pointers alone, so that on the 32-bit build nothing of them waits on the
// stack.
void ORV_KERNEL_CALL copyLoopSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (copyBackward(dst, src)) {
        copyDownSse2(dst, src, n);
        return;
    }
    uint8_t* const lastTo = dst + n - 64;
    const uint8_t* const lastFrom = src + n - 64;
    const uint32_t start = toNextBoundary(dst, 16);
    store16(dst, load16(src));
    const uint8_t* from = src + start;
    for (uint8_t* to = dst + start; to < lastTo; to += 64, from += 64) move64(to, from);
    move64(lastTo, lastFrom);
}

void ORV_KERNEL_CALL zeroLoopSse2(uint8_t* dst, uint32_t n) {
    uint8_t* const last = dst + n - 64;
    store16(dst, _mm_setzero_si128());
    for (uint8_t* to = dst + toNextBoundary(dst, 16); to < last; to += 64) zero64(to);
    zero64(last);
}

void ORV_KERNEL_CALL copyStringsSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n >= kBlockMoveFrom && !blockMoveStalls(dst, src)) {
        blockMove(dst, src, n);
    } else {
        copyLoopSse2(dst, src, n);
    }
}

void ORV_KERNEL_CALL zeroStringsSse2(uint8_t* dst, uint32_t n) {
    if (n >= kBlockStoreFrom) {
        blockZero(dst, n);
    } else {
        zeroLoopSse2(dst, n);
    }
}

// ---- gain and mute ----

__m128i swapBytes16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Scales four int32 samples; each result as int32, of which the low 16 bits count.
__m128i scaleFourSse2(__m128i samples, __m128d gain) {
    const __m128i first = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(samples), gain));
    const __m128i upper = _mm_shuffle_epi32(samples, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i second = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(upper), gain));
    return _mm_unpacklo_epi64(first, second);
}

// The vector bodies work the leading whole 16-byte blocks (four frames) of a run of samples
// that starts in the first-sample phase, and return the bytes they wrote; the portable tails
// finish the run. Conversions truncate like the scalar rule as long as every product fits in
// 32 bits.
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
        const __m128i frames = swapBytes16(load16(src + k));
        const __m128i first = scaleFourSse2(_mm_madd_epi16(frames, firstSample), gain);
        const __m128i second = scaleFourSse2(_mm_madd_epi16(frames, secondSample), gain);
        const __m128i words =
            _mm_or_si128(_mm_and_si128(first, lowHalf), _mm_slli_epi32(second, 16));
        store16(dst + k, swapBytes16(words));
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
        const __m128i frames = swapBytes16(load16(src + k));
        const __m128i scaled = scaleFourSse2(_mm_madd_epi16(frames, kept), gain);
        const __m128i out = kKept == 0 ? _mm_and_si128(swapBytes16(scaled), lowHalf)
                                       : swapBytes16(_mm_slli_epi32(scaled, 16));
        store16(dst + k, out);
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

void ORV_KERNEL_CALL writeSamplesSse2(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                                      int32_t mutedPhase) {
    writeSamplesWith<scaleSse2, maskBodySse2>(dst, src, n, volume, mutedPhase);
}

}  // namespace

extern constexpr KernelRow kSse2StringKernels{"sse2-strings",
                                              feature::kSse2 | feature::kFastStrings,
                                              copyStringsSse2, zeroStringsSse2, writeSamplesSse2};
extern constexpr KernelRow kSse2Kernels{"sse2", feature::kSse2, copyLoopSse2, zeroLoopSse2,
                                        writeSamplesSse2};

}  // namespace orv

#endif  // ORV_KERNEL_X86
