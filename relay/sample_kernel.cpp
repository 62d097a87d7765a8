#include "relay/sample_kernel.h"

#include <cstddef>
#include <cstring>

// x86 processors get vector bodies: SSE2, which every processor the 32-bit module runs on
// offers, and AVX2, chosen at run time where the processor has it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ORV_KERNEL_X86 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define ORV_TARGET_AVX2
#else
#define ORV_TARGET_AVX2 __attribute__((target("avx2")))
#endif
#else
#define ORV_KERNEL_X86 0
#endif

namespace {

constexpr int32_t kMuteAll = 2;
// The frame phase of no sample: no channel is muted.
constexpr int32_t kNoPhase = -1;

// Scales the samples at bytes [from, to) of a piece, both offsets even.
void scaleTail(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t to, double volume) {
    // Offsets of the pointer width, so that the compiler vectorises the loop.
    for (size_t k = from; k < to; k += 2) {
        const auto sample = static_cast<int16_t>((src[k] << 8) | src[k + 1]);
        const auto bits =
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(sample) * volume));
        dst[k] = static_cast<uint8_t>(bits >> 8);
        dst[k + 1] = static_cast<uint8_t>(bits);
    }
}

// Writes the samples in the muted phase at bytes [from, to) of a piece as 0; `from` is even.
void zeroMutedTail(uint8_t* dst, uint32_t from, uint32_t to, int32_t mutedPhase) {
    if (mutedPhase == kNoPhase) return;
    const bool firstIsMuted = static_cast<int32_t>((from >> 1) & 1) == mutedPhase;
    for (uint32_t k = firstIsMuted ? from : from + 2; k + 1 < to; k += 4) {
        dst[k] = 0;
        dst[k + 1] = 0;
    }
}

// The bytes of one frame as a 32-bit word: 0xFF where data is kept, 0 in the muted sample.
uint32_t keepPattern(int32_t mutedPhase) {
    const uint8_t keepFirst = mutedPhase == 0 ? 0 : 0xFF;
    const uint8_t keepSecond = mutedPhase == 1 ? 0 : 0xFF;
    const uint8_t frame[4] = {keepFirst, keepFirst, keepSecond, keepSecond};
    uint32_t word = 0;
    std::memcpy(&word, frame, sizeof word);
    return word;
}

#if ORV_KERNEL_X86

// Below this size the C library copies with vector moves; from it on it may use the
// processor's block-move instruction.
constexpr uint32_t kBlockMoveSize = 2048;

// The block-move instruction runs an order of magnitude slower than vector moves when the
// destination lies a few bytes past the source modulo the 4 KiB page (4K aliasing).
bool blockMoveStalls(const uint8_t* dst, const uint8_t* src, uint32_t n) {
    const auto distance =
        (reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) & 4095u;
    return n >= kBlockMoveSize && distance != 0 && distance < 64;
}

#if !defined(ORV_KERNEL_SSE2_ONLY)
bool processorHasAvx2() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4] = {};
    __cpuid(info, 0);
    if (info[0] < 7) return false;
    __cpuid(info, 1);
    const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    if (!osSavesYmm || (info[2] & (1 << 28)) == 0) return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    // Also checks that the operating system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#endif
}
#endif

// ---- SSE2 ----

__m128i swapBytes16(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }

// Scales four int32 samples; each result's low 16 bits, sign-extended.
__m128i scaleFourSse2(__m128i samples, __m128d gain) {
    const __m128i first = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(samples), gain));
    const __m128i upper = _mm_shuffle_epi32(samples, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i second = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(upper), gain));
    const __m128i all = _mm_unpacklo_epi64(first, second);
    return _mm_srai_epi32(_mm_slli_epi32(all, 16), 16);
}

// The vector bodies work the leading whole 16-byte (AVX2 copies: 32-byte) blocks of a run of
// samples and return the bytes they wrote; the scalar tails finish the run. Conversions
// truncate like the scalar rule as long as every product fits in 32 bits.

uint32_t scaleBodySse2(uint8_t* dst, const uint8_t* src, uint32_t bytes, double volume,
                       uint32_t keep) {
    const __m128d gain = _mm_set1_pd(volume);
    const __m128i keepMask = _mm_set1_epi32(static_cast<int>(keep));
    uint32_t k = 0;
    for (; bytes - k >= 16; k += 16) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        const __m128i samples = swapBytes16(raw);
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(samples, samples), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(samples, samples), 16);
        const __m128i scaled = _mm_packs_epi32(scaleFourSse2(low, gain), scaleFourSse2(high, gain));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                         _mm_and_si128(swapBytes16(scaled), keepMask));
    }
    return k;
}

uint32_t maskBodySse2(uint8_t* dst, const uint8_t* src, uint32_t bytes, uint32_t keep) {
    const __m128i keepMask = _mm_set1_epi32(static_cast<int>(keep));
    uint32_t k = 0;
    for (; bytes - k >= 16; k += 16) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_and_si128(raw, keepMask));
    }
    return k;
}

// Copies the leading whole 64-byte blocks; returns the bytes copied.
uint32_t copyBodySse2(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
    uint32_t k = 0;
    for (; bytes - k >= 64; k += 64) {
        const auto* from = reinterpret_cast<const __m128i*>(src + k);
        auto* to = reinterpret_cast<__m128i*>(dst + k);
        const __m128i a = _mm_loadu_si128(from);
        const __m128i b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2);
        const __m128i d = _mm_loadu_si128(from + 3);
        _mm_storeu_si128(to, a);
        _mm_storeu_si128(to + 1, b);
        _mm_storeu_si128(to + 2, c);
        _mm_storeu_si128(to + 3, d);
    }
    return k;
}

// ---- AVX2 ----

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

ORV_TARGET_AVX2 uint32_t scaleBodyAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes,
                                       double volume, uint32_t keep) {
    constexpr char Z = -128;  // shuffle index that writes a 0 byte
    // Of 16 bytes in both lanes: samples 0 and 1 to lane 0, 2 and 3 to lane 1 (inLow), or
    // samples 4 to 7 (inHigh).
    const __m256i inLow = _mm256_setr_epi8(1, 0, Z, Z, Z, Z, Z, Z, 3, 2, Z, Z, Z, Z, Z, Z,  //
                                           5, 4, Z, Z, Z, Z, Z, Z, 7, 6, Z, Z, Z, Z, Z, Z);
    const __m256i inHigh = _mm256_setr_epi8(9, 8, Z, Z, Z, Z, Z, Z, 11, 10, Z, Z, Z, Z, Z, Z,  //
                                            13, 12, Z, Z, Z, Z, Z, Z, 15, 14, Z, Z, Z, Z, Z, Z);
    // The low 16 bits of four int32, high byte first, into bytes 0 to 7 (outLow) or 8 to 15
    // (outHigh); the bytes of muted samples are written as 0.
    const __m128i muted =
        _mm_andnot_si128(_mm_set1_epi32(static_cast<int>(keep)), _mm_set1_epi8(Z));
    const __m128i outLow =
        _mm_or_si128(_mm_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, Z, Z, Z, Z, Z, Z, Z, Z), muted);
    const __m128i outHigh =
        _mm_or_si128(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 1, 0, 5, 4, 9, 8, 13, 12), muted);
    const __m256d gain = _mm256_set1_pd(volume);
    uint32_t k = 0;
    for (; bytes - k >= 16; k += 16) {
        const __m256i raw =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        const __m128i low = _mm256_cvttpd_epi32(_mm256_mul_pd(samplesAsDoubles(raw, inLow), gain));
        const __m128i high =
            _mm256_cvttpd_epi32(_mm256_mul_pd(samplesAsDoubles(raw, inHigh), gain));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dst + k),
            _mm_or_si128(_mm_shuffle_epi8(low, outLow), _mm_shuffle_epi8(high, outHigh)));
    }
    return k;
}

ORV_TARGET_AVX2 uint32_t maskBodyAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes,
                                      uint32_t keep) {
    const __m256i keepMask = _mm256_set1_epi32(static_cast<int>(keep));
    uint32_t k = 0;
    for (; bytes - k >= 32; k += 32) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_and_si256(raw, keepMask));
    }
    return k;
}

// Copies the leading whole 32-byte blocks; returns the bytes copied.
ORV_TARGET_AVX2 uint32_t copyBodyAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
    uint32_t k = 0;
    for (; bytes - k >= 32; k += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)));
    }
    return k;
}

#endif  // ORV_KERNEL_X86

KernelIsa detectKernelIsa() {
#if ORV_KERNEL_X86 && defined(ORV_KERNEL_SSE2_ONLY)
    // A build for tests and benchmarks: the piece rules of a processor without AVX2.
    return KernelIsa::Sse2;
#elif ORV_KERNEL_X86
    return processorHasAvx2() ? KernelIsa::Avx2 : KernelIsa::Sse2;
#else
    return KernelIsa::Portable;
#endif
}

// The leading bytes of a sample run that the vector body scaled (a multiple of 16).
uint32_t scaleBody([[maybe_unused]] KernelIsa isa, [[maybe_unused]] uint8_t* dst,
                   [[maybe_unused]] const uint8_t* src, [[maybe_unused]] uint32_t bytes,
                   [[maybe_unused]] double volume, [[maybe_unused]] uint32_t keep) {
#if ORV_KERNEL_X86
    if (isa == KernelIsa::Avx2) return scaleBodyAvx2(dst, src, bytes, volume, keep);
    if (isa == KernelIsa::Sse2) return scaleBodySse2(dst, src, bytes, volume, keep);
#endif
    return 0;
}

// The leading bytes of a sample run that the vector body copied with the mute applied.
uint32_t maskBody([[maybe_unused]] KernelIsa isa, [[maybe_unused]] uint8_t* dst,
                  [[maybe_unused]] const uint8_t* src, [[maybe_unused]] uint32_t bytes,
                  [[maybe_unused]] uint32_t keep) {
#if ORV_KERNEL_X86
    if (isa == KernelIsa::Avx2) return maskBodyAvx2(dst, src, bytes, keep);
    if (isa == KernelIsa::Sse2) return maskBodySse2(dst, src, bytes, keep);
#endif
    return 0;
}

// Copies n bytes unchanged, with vector moves where the C library's copy would stall.
void copyBytes([[maybe_unused]] KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n) {
    uint32_t done = 0;
#if ORV_KERNEL_X86
    if (isa != KernelIsa::Portable && blockMoveStalls(dst, src, n)) {
        done = isa == KernelIsa::Avx2 ? copyBodyAvx2(dst, src, n) : copyBodySse2(dst, src, n);
    }
#endif
    std::memcpy(dst + done, src + done, n - done);
}

// The piece rules on `isa`, which this processor offers.
void writePiece(KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n,
                const PieceSettings& settings) {
    if (settings.muteOn && settings.muteChannel == kMuteAll) {
        std::memset(dst, 0, n);
        return;
    }
    const int32_t mutedPhase = settings.muteOn ? settings.muteChannel : kNoPhase;
    if (!settings.samples16 || (settings.volume == 1.0 && mutedPhase == kNoPhase)) {
        copyBytes(isa, dst, src, n);
        return;
    }
    const uint32_t sampleBytes = n & ~1u;
    const uint32_t keep = keepPattern(mutedPhase);
    // The vector bodies apply the mute themselves; the tails after them.
    uint32_t done = 0;
    if (settings.volume == 1.0) {
        done = maskBody(isa, dst, src, sampleBytes, keep);
        std::memcpy(dst + done, src + done, sampleBytes - done);
    } else {
        done = scaleBody(isa, dst, src, sampleBytes, settings.volume, keep);
        scaleTail(dst, src, done, sampleBytes, settings.volume);
    }
    zeroMutedTail(dst, done, sampleBytes, mutedPhase);
    if (n != sampleBytes) dst[n - 1] = src[n - 1];
}

}  // namespace

KernelIsa widestKernelIsa() {
    static const KernelIsa widest = detectKernelIsa();
    return widest;
}

void copyPieceOn(KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n,
                 const PieceSettings& settings) {
    writePiece(isa > widestKernelIsa() ? widestKernelIsa() : isa, dst, src, n, settings);
}

void copyPiece(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings) {
    writePiece(widestKernelIsa(), dst, src, n, settings);
}
