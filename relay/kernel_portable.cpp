// The portable gain and mute kernels: the sample runs one sample at a time. They run on
// every processor, and finish the runs that the vector kernels leave.
#include <cstddef>
#include <cstring>

#include "relay/kernel_isa.h"

namespace {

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

}  // namespace

// The bytes of one frame as a 32-bit word: 0xFF where data is kept, 0 in the muted sample.
uint32_t keepPattern(int32_t mutedPhase) {
    const uint8_t keepFirst = mutedPhase == 0 ? 0 : 0xFF;
    const uint8_t keepSecond = mutedPhase == 1 ? 0 : 0xFF;
    const uint8_t frame[4] = {keepFirst, keepFirst, keepSecond, keepSecond};
    uint32_t word = 0;
    std::memcpy(&word, frame, sizeof word);
    return word;
}

void scaleRunFrom(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t bytes, double volume,
                  int32_t mutedPhase) {
    scaleTail(dst, src, from, bytes, volume);
    zeroMutedTail(dst, from, bytes, mutedPhase);
}

void maskRunFrom(uint8_t* dst, const uint8_t* src, uint32_t from, uint32_t bytes,
                 int32_t mutedPhase) {
    std::memcpy(dst + from, src + from, bytes - from);
    zeroMutedTail(dst, from, bytes, mutedPhase);
}

namespace {

uint32_t noBody(uint8_t*, const uint8_t*, uint32_t, double, int32_t) { return 0; }
uint32_t noMaskBody(uint8_t*, const uint8_t*, uint32_t, uint32_t) { return 0; }

}  // namespace

void ORV_KERNEL_CALL writeSamplesPortable(uint8_t* dst, const uint8_t* src, uint32_t n,
                                          double volume, int32_t mutedPhase) {
    writeSamplesWith<noBody, noMaskBody>(dst, src, n, volume, mutedPhase);
}
