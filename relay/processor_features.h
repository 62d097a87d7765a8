// What the piece rules ask of the processor they run on, and how it is read: from the
// processor's identification (CPUID) and from the register state that the operating system
// saves (XGETBV). Reading and interpreting are apart, so that the interpretation can be tried
// on the answers of processors other than the one that runs it.
#pragma once

#include <cstdint>

namespace orv {

// A set of processor features, one bit each.
using Features = uint32_t;

namespace feature {
constexpr Features kSse2 = 1u << 0;
// AVX2 with AVX, the operating system saving the 256-bit registers.
constexpr Features kAvx2 = 1u << 1;
// Enhanced block-move and block-store instructions (rep movsb, rep stosb).
constexpr Features kFastStrings = 1u << 2;
}  // namespace feature

// The processor's answers that the features are read from.
struct CpuidLeaves {
    uint32_t maxLeaf;   // CPUID leaf 0, EAX: the highest basic leaf
    uint32_t leaf1Ecx;  // CPUID leaf 1, ECX and EDX: the basic feature flags
    uint32_t leaf1Edx;
    uint32_t leaf7Ebx;  // CPUID leaf 7 subleaf 0, EBX: the extended feature flags
    uint64_t xcr0;      // XGETBV with ECX 0: the register state the operating system saves
};

// The features of a processor that gives `leaves`. Leaf 7 counts only where the highest leaf
// reaches it, and XCR0 only where leaf 1 reports that the operating system has enabled XGETBV,
// as a processor's other answers are then undefined.
Features featuresFrom(const CpuidLeaves& leaves);

// The answers of the processor that runs this; leaf 7 and XCR0 are read only where they
// count, and are 0 otherwise. All 0 on a build for another architecture than x86.
CpuidLeaves readCpuidLeaves();

}  // namespace orv
