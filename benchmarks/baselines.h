// What the relay is measured against, built with the project's own flags.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// Writes n bytes at dst: a copy of src, or zeros (src unused).
using BlockFn = void (*)(uint8_t* dst, const uint8_t* src, uint32_t n);

// One way of copying or zeroing, and its name in the results.
struct BlockWay {
    const char* name;
    BlockFn write;
};

// The ways of copying that this processor offers: memcpy, an SSE2 loop, an AVX loop (only
// where the processor has AVX) and rep movsb; the loops stay loops, not calls of memcpy.
std::vector<BlockWay> copyWays();

// The ways of zeroing that this processor offers: memset, an SSE2 store loop, an AVX store
// loop (only where the processor has AVX) and rep stosb.
std::vector<BlockWay> zeroWays();

// True when the processor and the operating system run AVX instructions.
bool processorHasAvx();

// The sample arithmetic as a plain loop: each 16-bit sample scaled by `volume` as the relay's
// rules scale one sample. A last odd byte is left alone.
void referenceSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume);

// The same, with the samples of channel `mutedChannel` (0 or 1) written as 0.
void referenceMutedSamples(uint8_t* dst, const uint8_t* src, uint32_t n, double volume,
                           int32_t mutedChannel);

}  // namespace bench
