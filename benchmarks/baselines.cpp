#include "baselines.h"

namespace bench {

void copyLoop(uint8_t* dst, const uint8_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
}

void referenceSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume) {
    for (uint32_t k = 0; k + 1 < n; k += 2) {
        const auto sample = static_cast<int16_t>((src[k] << 8) | src[k + 1]);
        const auto bits = static_cast<uint32_t>(static_cast<int32_t>(sample * volume));
        dst[k] = static_cast<uint8_t>(bits >> 8);
        dst[k + 1] = static_cast<uint8_t>(bits);
    }
}

void referenceMutedSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                           int32_t mutedChannel) {
    for (uint32_t k = 0; k + 1 < n; k += 2) {
        const auto sample = static_cast<int16_t>((src[k] << 8) | src[k + 1]);
        auto bits = static_cast<uint32_t>(static_cast<int32_t>(sample * volume));
        if (static_cast<int32_t>((k >> 1) & 1) == mutedChannel) bits = 0;
        dst[k] = static_cast<uint8_t>(bits >> 8);
        dst[k + 1] = static_cast<uint8_t>(bits);
    }
}

}  // namespace bench
