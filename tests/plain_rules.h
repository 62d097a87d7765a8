// The piece rules written out plainly, one byte or sample at a time, and reproducible test
// data: the reference the relay tests and the piece-rule tests compare the module with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plain_rules {

using Bytes = std::vector<uint8_t>;

// No channel muted; otherwise the muted channel is 0, 1 or 2 (the whole stream).
constexpr int32_t kNoMute = -1;

// One sample: read high byte first, multiplied in double precision, truncated toward zero,
// the low 16 bits kept.
inline uint16_t scaledSample(uint8_t high, uint8_t low, double volume) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
    return static_cast<uint16_t>(static_cast<int32_t>(static_cast<double>(sample) * volume));
}

// One piece of n bytes. Byte streams: copied, or zeroed under the whole-stream mute. Sample
// streams: every 2-byte sample from the piece's start, the first in the first-sample phase,
// scaled unless the volume is exactly 1.0, then zeroed if its channel is muted; an odd last
// byte is copied, or zeroed under the whole-stream mute.
inline void writePiece(uint8_t* dst, const uint8_t* src, uint32_t n, bool samples16,
                       double volume, int32_t mute) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = mute == 2 ? 0 : src[k];
    if (!samples16 || mute == 2) return;
    for (uint32_t k = 0; k + 1 < n; k += 2) {
        uint16_t value = volume == 1.0 ? static_cast<uint16_t>((src[k] << 8) | src[k + 1])
                                       : scaledSample(src[k], src[k + 1], volume);
        if (mute == static_cast<int32_t>((k / 2) % 2)) value = 0;
        dst[k] = static_cast<uint8_t>(value >> 8);
        dst[k + 1] = static_cast<uint8_t>(value);
    }
}

// n pseudo-random bytes, the same on every run for one seed.
inline Bytes noise(size_t n, uint32_t seed) {
    Bytes bytes(n);
    for (uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

}  // namespace plain_rules
