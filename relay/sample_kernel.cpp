#include "relay/sample_kernel.h"

#include "module/orv_platform.h"

#include <cstddef>
#include <cstring>

// x86 processors get vector bodies: SSE2, which every processor the 32-bit module runs on
// offers, and AVX2, chosen when the module loads where the processor has it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ORV_KERNEL_X86 1
#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define ORV_TARGET_AVX2
#else
#include <cpuid.h>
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

// What the running processor offers the piece rules.
struct Processor {
    KernelIsa widest;
    // The block-move and block-store instructions run at the speed of wide stores.
    bool fastStrings;
};

#if ORV_KERNEL_X86

// Pieces up to this size are moved with a few overlapping loads and stores, without a loop.
constexpr uint32_t kSmallPiece = 64;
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

Processor detectProcessor() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4] = {};
    __cpuid(info, 0);
    const int maxLeaf = info[0];
    __cpuid(info, 1);
    const bool osSavesYmm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    const bool avx = osSavesYmm && (info[2] & (1 << 28)) != 0;
    int leaf7[4] = {};
    if (maxLeaf >= 7) __cpuidex(leaf7, 7, 0);
    const bool avx2 = avx && (leaf7[1] & (1 << 5)) != 0;
    const bool fastStrings = (leaf7[1] & (1 << 9)) != 0;
#else
    // Also checks that the operating system saves the 256-bit registers.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool fastStrings = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
                             (ebx & (1u << 9)) != 0;
#endif
#if defined(ORV_KERNEL_SSE2_ONLY)
    // A build for tests and benchmarks: the piece rules of a processor without AVX2.
    static_cast<void>(avx2);
    return Processor{KernelIsa::Sse2, fastStrings};
#else
    return Processor{avx2 ? KernelIsa::Avx2 : KernelIsa::Sse2, fastStrings};
#endif
}

// ---- pieces of up to 64 bytes ----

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

void zeroSmall(uint8_t* dst, uint32_t n) {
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

// ---- SSE2 ----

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

// Copies n > 64 bytes: the first 64, then 64 per step from the next 16-byte boundary of the
// destination, the last 64 ending at n (rewriting some bytes with the same values).
void copyLoopSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    move64Sse2(dst, src);
    for (uint32_t k = toNextAligned(dst, 16); k + 64 < n; k += 64) move64Sse2(dst + k, src + k);
    move64Sse2(dst + n - 64, src + n - 64);
}

void zeroLoopSse2(uint8_t* dst, uint32_t n) {
    zero64Sse2(dst);
    for (uint32_t k = toNextAligned(dst, 16); k + 64 < n; k += 64) zero64Sse2(dst + k);
    zero64Sse2(dst + n - 64);
}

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

// ---- AVX2 ----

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

// Copies n > 64 bytes with 32-byte moves: up to 128 at once; beyond, the first 128, then
// 128 per step from the next 32-byte boundary of the destination, the last 128 ending at n.
ORV_TARGET_AVX2 ORV_NOINLINE void copyLoopAvx2(uint8_t* dst, const uint8_t* src, uint32_t n) {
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

ORV_TARGET_AVX2 void zero128Avx2(uint8_t* to) {
    const __m256i zero = _mm256_setzero_si256();
    store32(to, zero);
    store32(to + 32, zero);
    store32(to + 64, zero);
    store32(to + 96, zero);
}

ORV_TARGET_AVX2 ORV_NOINLINE void zeroLoopAvx2(uint8_t* dst, uint32_t n) {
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

#else  // !ORV_KERNEL_X86

Processor detectProcessor() { return Processor{KernelIsa::Portable, false}; }

#endif  // ORV_KERNEL_X86

// Chosen once when the module loads. Until then the object is zero, the plain rules, which
// run on every processor.
const Processor kProcessor = detectProcessor();

#if ORV_KERNEL_X86
// Copies n > 64 bytes with SSE2 or, where it is faster, the block-move instruction.
ORV_NOINLINE void copyLargeSse2(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n >= kBlockMoveSize && kProcessor.fastStrings && !blockMoveStalls(dst, src)) {
        blockMove(dst, src, n);
    } else {
        copyLoopSse2(dst, src, n);
    }
}

// Writes n > 64 bytes of 0 with SSE2 or, where it is faster, the block-store instruction.
ORV_NOINLINE void zeroLargeSse2(uint8_t* dst, uint32_t n) {
    if (n >= kBlockStoreSize && kProcessor.fastStrings) {
        blockZero(dst, n);
    } else {
        zeroLoopSse2(dst, n);
    }
}
#endif

// Copies n bytes unchanged. Small pieces stay inline: the cost per block counts.
inline void copyBytes([[maybe_unused]] KernelIsa isa, uint8_t* dst, const uint8_t* src,
                      uint32_t n) {
#if ORV_KERNEL_X86
    if (isa != KernelIsa::Portable) {
        if (n <= kSmallPiece) {
            copySmall(dst, src, n);
        } else if (isa == KernelIsa::Avx2) {
            copyLoopAvx2(dst, src, n);
        } else {
            copyLargeSse2(dst, src, n);
        }
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

// Writes n bytes of 0.
inline void zeroBytes([[maybe_unused]] KernelIsa isa, uint8_t* dst, uint32_t n) {
#if ORV_KERNEL_X86
    if (isa != KernelIsa::Portable) {
        if (n <= kSmallPiece) {
            zeroSmall(dst, n);
        } else if (isa == KernelIsa::Avx2) {
            zeroLoopAvx2(dst, n);
        } else {
            zeroLargeSse2(dst, n);
        }
        return;
    }
#endif
    std::memset(dst, 0, n);
}

// The leading bytes of a sample run that the vector body scaled, muted samples written as 0
// (a multiple of 16).
uint32_t scaleBody([[maybe_unused]] KernelIsa isa, [[maybe_unused]] uint8_t* dst,
                   [[maybe_unused]] const uint8_t* src, [[maybe_unused]] uint32_t bytes,
                   [[maybe_unused]] double volume, [[maybe_unused]] int32_t mutedPhase) {
#if ORV_KERNEL_X86
    if (isa == KernelIsa::Avx2) {
        if (mutedPhase != kNoPhase) return scaleKeptAvx2(dst, src, bytes, volume, 1 - mutedPhase);
        return volume > -1.0 && volume < 1.0 ? scaleBodyAvx2<true>(dst, src, bytes, volume)
                                             : scaleBodyAvx2<false>(dst, src, bytes, volume);
    }
    if (isa == KernelIsa::Sse2) {
        if (mutedPhase == 0) return scaleKeptSse2<1>(dst, src, bytes, volume);
        if (mutedPhase == 1) return scaleKeptSse2<0>(dst, src, bytes, volume);
        return scaleBodySse2(dst, src, bytes, volume);
    }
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

// The rules for a sample stream that is scaled, or has one channel muted, or both.
ORV_NOINLINE void writeSamples(KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n,
                               double volume, int32_t mutedPhase) {
    const uint32_t sampleBytes = n & ~1u;
    // The vector bodies apply the mute themselves; the tails after them.
    uint32_t done = 0;
    if (volume == 1.0) {
        done = maskBody(isa, dst, src, sampleBytes, keepPattern(mutedPhase));
        std::memcpy(dst + done, src + done, sampleBytes - done);
    } else {
        done = scaleBody(isa, dst, src, sampleBytes, volume, mutedPhase);
        scaleTail(dst, src, done, sampleBytes, volume);
    }
    zeroMutedTail(dst, done, sampleBytes, mutedPhase);
    if (n != sampleBytes) dst[n - 1] = src[n - 1];
}

// The piece rules on `isa`, which this processor offers.
inline void writePiece(KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n,
                       const PieceSettings& settings) {
    if (settings.muteOn && settings.muteChannel == kMuteAll) {
        zeroBytes(isa, dst, n);
    } else if (!settings.samples16 || (settings.volume == 1.0 && !settings.muteOn)) {
        copyBytes(isa, dst, src, n);
    } else {
        writeSamples(isa, dst, src, n, settings.volume,
                     settings.muteOn ? settings.muteChannel : kNoPhase);
    }
}

}  // namespace

KernelIsa widestKernelIsa() { return kProcessor.widest; }

void copyPieceOn(KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n,
                 const PieceSettings& settings) {
    writePiece(isa > kProcessor.widest ? kProcessor.widest : isa, dst, src, n, settings);
}

void copyPiece(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings) {
    writePiece(kProcessor.widest, dst, src, n, settings);
}
