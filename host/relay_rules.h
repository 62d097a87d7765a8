// The relay's rules as its host sees them, stated once for every tool that checks or measures
// the module: the tests, the validator's model, the simulator and the benchmarks. Written
// plainly, one byte or sample at a time, and apart from the module's own code, so that a fault
// in the module is not copied into what it is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace relay_rules {

// Channels of a stream whose bytes are 16-bit big-endian samples, two to a frame; any other
// channel count makes a byte stream.
constexpr int32_t kSampleChannels = 4;

// Filled transmit buffers held back after an Open or Stop of the transmit stream (and after
// loading): when this many wait, all go to the host and OnMostStartTxStream runs.
constexpr uint32_t kPrebufferBlocks = 3;

// The highest latency a transmit Open accepts; a higher one is refused with the line "TX
// Stream: Chosen latency (<latency>) is too slow for streaming Rx data directly!".
constexpr uint32_t kMaxLatency = 3;

// A muted channel: 0 the first sample of each frame, 1 the second, kMuteAll the whole stream
// (any stream); kNoMute none.
constexpr int32_t kNoMute = -1;
constexpr int32_t kMuteAll = 2;

// Highest volume in percent a script may set; the lowest is 0.
constexpr int32_t kMaxVolumePercent = 150;

// The gain factor OrvaneRx2TxSetVolume(percent) sets: percent / 100 for 0 to 150; none for
// any other percentage, which leaves the volume as it was.
inline std::optional<double> volumeFactor(int32_t percent) {
    if (percent < 0 || percent > kMaxVolumePercent) return std::nullopt;
    return percent / 100.0;
}

// What OrvaneRx2TxMute(mute, channel) sets: muting of `channel` on for mute 1, off for any
// other value.
struct MuteSetting {
    int32_t channel;
    bool on;
};

// The mute the arguments set; none for a channel outside 0 to 2, which leaves the mute as it
// was.
inline std::optional<MuteSetting> muteSetting(int32_t mute, int32_t channel) {
    if (channel < 0 || channel > kMuteAll) return std::nullopt;
    return MuteSetting{channel, mute == 1};
}

// The channel a mute setting mutes, kNoMute while it is off.
inline int32_t mutedChannel(const MuteSetting& setting) {
    return setting.on ? setting.channel : kNoMute;
}

// One sample: read high byte first, multiplied in double precision, truncated toward zero,
// the low 16 bits kept.
inline uint16_t scaledSample(uint8_t high, uint8_t low, double volume) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
    return static_cast<uint16_t>(static_cast<int32_t>(static_cast<double>(sample) * volume));
}

// One piece of n bytes written from `src` to `dst`; `mute` is a muted channel or kNoMute.
// Byte streams: copied, or zeroed under the whole-stream mute. Sample streams: every 2-byte
// sample from the piece's start, the first in the first-sample phase, scaled unless the
// volume is exactly 1.0, then zeroed if its channel is muted; an odd last byte is copied, or
// zeroed under the whole-stream mute.
inline void writePiece(uint8_t* dst, const uint8_t* src, uint32_t n, bool samples16, double volume,
                       int32_t mute) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = mute == kMuteAll ? 0 : src[k];
    if (!samples16 || mute == kMuteAll) return;
    for (uint32_t k = 0; k + 1 < n; k += 2) {
        uint16_t value = volume == 1.0 ? static_cast<uint16_t>((src[k] << 8) | src[k + 1])
                                       : scaledSample(src[k], src[k + 1], volume);
        if (mute == static_cast<int32_t>((k / 2) % 2)) value = 0;
        dst[k] = static_cast<uint8_t>(value >> 8);
        dst[k + 1] = static_cast<uint8_t>(value);
    }
}

// The longest module name that begins a diagnostic line, in bytes of the host's encoding; a
// longer file name is cut after its last whole character within it.
constexpr size_t kModuleNameMaxBytes = 255;

}  // namespace relay_rules
