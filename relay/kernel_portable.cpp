// The portable kernels: copy and zeroing by the C runtime, and the sample runs one sample at a
// time. They run on every processor.
#include <cstring>

#include "relay/kernel_row.h"
#include "relay/kernel_samples.h"

namespace orv {

namespace {

void ORV_KERNEL_CALL copyPortable(uint8_t* dst, const uint8_t* src, uint32_t n) {
    std::memcpy(dst, src, n);
}

void ORV_KERNEL_CALL zeroPortable(uint8_t* dst, uint32_t n) { std::memset(dst, 0, n); }

uint32_t noScaleBody(uint8_t*, const uint8_t*, uint32_t, double, int32_t) { return 0; }
uint32_t noMaskBody(uint8_t*, const uint8_t*, uint32_t, uint32_t) { return 0; }

void ORV_KERNEL_CALL writeSamplesPortable(uint8_t* dst, const uint8_t* src, uint32_t n,
                                          double volume, int32_t mutedPhase) {
    writeSamplesWith<noScaleBody, noMaskBody>(dst, src, n, volume, mutedPhase);
}

}  // namespace

extern constexpr KernelRow kPortableKernels{"portable", 0, copyPortable, zeroPortable,
                                            writeSamplesPortable};

}  // namespace orv
