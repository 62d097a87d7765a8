// What the relay is measured against, built with the project's own flags.
#pragma once

#include <cstdint>

namespace bench {

// Copies n bytes in a plain loop, which the compiler vectorises but does not replace with
// a call of memcpy.
void copyLoop(uint8_t* dst, const uint8_t* src, uint32_t n);

// The sample arithmetic written once per sample: each 16-bit sample, high byte first, scaled
// by `volume` in double precision, truncated, wrapped to 16 bits. A last odd byte is left
// alone.
void referenceSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume);

// The same, with the samples of channel `mutedChannel` (0 or 1) written as 0.
void referenceMutedSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                           int32_t mutedChannel);

}  // namespace bench
