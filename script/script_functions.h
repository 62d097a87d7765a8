// The rules of the two script functions: which mute and which volume a script's arguments
// ask for. The settings themselves are the transmit endpoint's.
#pragma once

#include <cstdint>
#include <optional>

namespace orv {

// The mute OrvaneRx2TxMute(mute, channel) sets.
struct ScriptMute {
    int32_t channel;  // 0 first sample of each frame, 1 second sample, 2 the whole stream
    bool on;          // mute 1 switches muting on, any other value off
};

// Whole-stream mute channel; channels above it are refused.
constexpr uint32_t kMaxMuteChannel = 2;
// Highest volume in percent.
constexpr uint32_t kMaxVolumePercent = 150;

// The mute the arguments ask for; none for a channel that, taken unsigned, is above 2.
inline std::optional<ScriptMute> scriptMute(int32_t mute, int32_t channel) {
    if (static_cast<uint32_t>(channel) > kMaxMuteChannel) return std::nullopt;
    return ScriptMute{channel, mute == 1};
}

// The volume in percent OrvaneRx2TxSetVolume(percent) sets, 0 to 150; none for a percentage
// that, taken unsigned, is above 150.
inline std::optional<int32_t> scriptVolume(int32_t percent) {
    if (static_cast<uint32_t>(percent) > kMaxVolumePercent) return std::nullopt;
    return percent;
}

}  // namespace orv
