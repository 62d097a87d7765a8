#include "relay/sample_kernel.h"

#include <cstring>

namespace {

constexpr int32_t kMuteAll = 2;

void scaleSamples(uint8_t* dst, const uint8_t* src, uint32_t sampleCount, double volume) {
    for (uint32_t i = 0; i < sampleCount; ++i) {
        const auto sample = static_cast<int16_t>((src[2 * i] << 8) | src[2 * i + 1]);
        const auto scaled = static_cast<int32_t>(static_cast<double>(sample) * volume);
        const auto bits = static_cast<uint32_t>(scaled);
        dst[2 * i] = static_cast<uint8_t>(bits >> 8);
        dst[2 * i + 1] = static_cast<uint8_t>(bits);
    }
}

// Zeroes every second sample, starting with sample `first` (0 or 1) of the piece.
void zeroChannel(uint8_t* dst, uint32_t sampleCount, int32_t first) {
    for (uint32_t i = static_cast<uint32_t>(first); i < sampleCount; i += 2) {
        dst[2 * i] = 0;
        dst[2 * i + 1] = 0;
    }
}

}  // namespace

void copyPiece(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings) {
    if (settings.muteOn && settings.muteChannel == kMuteAll) {
        std::memset(dst, 0, n);
        return;
    }
    if (!settings.samples16 || settings.volume == 1.0) {
        std::memcpy(dst, src, n);
    } else {
        scaleSamples(dst, src, n / 2, settings.volume);
        if (n % 2 != 0) dst[n - 1] = src[n - 1];
    }
    if (settings.samples16 && settings.muteOn) zeroChannel(dst, n / 2, settings.muteChannel);
}
