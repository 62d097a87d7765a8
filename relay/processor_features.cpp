#include "relay/processor_features.h"

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#define ORV_CPUID 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#else
#define ORV_CPUID 0
#endif

namespace orv {

namespace {

// The bits of the answers, as the processor vendors' manuals number them.
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxErms = 1u << 9;
// XCR0: the SSE registers (bit 1) and the upper halves of the 256-bit registers (bit 2).
constexpr uint64_t kXcr0SseAndYmm = 0x6;

#if ORV_CPUID
struct Registers {
    uint32_t eax, ebx, ecx, edx;
};

Registers cpuid(uint32_t leaf, uint32_t subleaf) {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4] = {};
    __cpuidex(info, static_cast<int>(leaf), static_cast<int>(subleaf));
    return Registers{static_cast<uint32_t>(info[0]), static_cast<uint32_t>(info[1]),
                     static_cast<uint32_t>(info[2]), static_cast<uint32_t>(info[3])};
#else
    Registers r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
#endif
}

uint64_t xgetbv0() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
#endif
}
#endif

}  // namespace

Features featuresFrom(const CpuidLeaves& leaves) {
    const bool hasLeaf7 = leaves.maxLeaf >= 7;
    const bool osSavesYmm = (leaves.leaf1Ecx & kLeaf1EcxOsxsave) != 0 &&
                            (leaves.xcr0 & kXcr0SseAndYmm) == kXcr0SseAndYmm;
    Features features = 0;
    if ((leaves.leaf1Edx & kLeaf1EdxSse2) != 0) features |= feature::kSse2;
    if (osSavesYmm && (leaves.leaf1Ecx & kLeaf1EcxAvx) != 0 && hasLeaf7 &&
        (leaves.leaf7Ebx & kLeaf7EbxAvx2) != 0) {
        features |= feature::kAvx2;
    }
    if (hasLeaf7 && (leaves.leaf7Ebx & kLeaf7EbxErms) != 0) features |= feature::kFastStrings;
    return features;
}

CpuidLeaves readCpuidLeaves() {
    CpuidLeaves leaves{};
#if ORV_CPUID
    // Every processor that runs the module's SSE2 code has CPUID and its leaf 1.
    leaves.maxLeaf = cpuid(0, 0).eax;
    const Registers leaf1 = cpuid(1, 0);
    leaves.leaf1Ecx = leaf1.ecx;
    leaves.leaf1Edx = leaf1.edx;
    if (leaves.maxLeaf >= 7) leaves.leaf7Ebx = cpuid(7, 0).ebx;
    // XGETBV is an invalid instruction until the operating system enables it.
    if ((leaves.leaf1Ecx & kLeaf1EcxOsxsave) != 0) leaves.xcr0 = xgetbv0();
#endif
    return leaves;
}

}  // namespace orv
