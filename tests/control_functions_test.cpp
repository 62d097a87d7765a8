// The script functions OrvaneRx2TxMute and OrvaneRx2TxSetVolume, called through the
// addresses in the function table as the host calls them, seen in what a four-channel
// transmit stream sends.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/relay_rules.h"
#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::kSampleStream;
using relay_fixture::RelayTest;

// Two frames: first samples 0x4000 and 0x1000, second samples 0xC000 and 0xF000.
const Bytes kInput = {0x40, 0x00, 0xC0, 0x00, 0x10, 0x00, 0xF0, 0x00};
const Bytes kSilence(8, 0x00);
const Bytes kFirstMuted = {0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xF0, 0x00};
const Bytes kSecondMuted = {0x40, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
const Bytes kHalf = {0x20, 0x00, 0xE0, 0x00, 0x08, 0x00, 0xF8, 0x00};
const Bytes kHalfSecondMuted = {0x20, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00};

using relay_rules::kMaxVolumePercent;
using relay_rules::kMuteAll;

// kInput at the highest volume, as the tools' statement of the rules scales it.
Bytes loudest() {
    Bytes out(kInput.size());
    relay_rules::writePiece(out.data(), kInput.data(), static_cast<uint32_t>(kInput.size()), true,
                            *relay_rules::volumeFactor(kMaxVolumePercent), relay_rules::kNoMute);
    return out;
}

// For a volume call, first is the percentage and second is not used.
struct Call {
    bool isMute;
    int32_t first;
    int32_t second;  // mute: the channel
};

Call mute(int32_t on, int32_t channel) { return {true, on, channel}; }
Call volume(int32_t percent) { return {false, percent, 0}; }

struct ControlCase {
    const char* label;
    std::vector<Call> calls;
    bool beforeEndpoints;  // the calls come before any endpoint is registered
    Bytes sent;
};

// googletest finds this by argument-dependent lookup and prints the label for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.label; }

class ControlFunctions : public RelayTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(ControlFunctions, ShapeTheTransmittedSamples) {
    const ControlCase& c = GetParam();
    const auto apply = [&] {
        for (const Call& call : c.calls) {
            if (call.isMute) {
                host.mute(call.first, call.second);
            } else {
                host.setVolume(call.first);
            }
        }
    };
    if (c.beforeEndpoints) apply();
    startStreaming(kSampleStream);
    if (!c.beforeEndpoints) apply();

    feedTx("T", kInput.size());
    feedRx("R", kInput);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rx R 8", "tx T 8"}));
    EXPECT_EQ(contents("T"), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ControlFunctions,
    testing::Values(
        ControlCase{"Defaults", {}, false, kInput},
        ControlCase{"MuteAll", {mute(1, kMuteAll)}, false, kSilence},
        ControlCase{"LiftMuteAll", {mute(1, kMuteAll), mute(0, kMuteAll)}, false, kInput},
        ControlCase{"MuteFirstSample", {mute(1, 0)}, false, kFirstMuted},
        ControlCase{"MuteSecondSample", {mute(1, 1)}, false, kSecondMuted},
        ControlCase{"MuteValueTwoSwitchesOff", {mute(1, 1), mute(2, 0)}, false, kInput},
        ControlCase{"ChannelPastTheWholeStreamRefused",
                    {mute(1, 1), mute(1, kMuteAll + 1)},
                    false,
                    kSecondMuted},
        ControlCase{"ChannelMinusOneRefused", {mute(1, 1), mute(1, -1)}, false, kSecondMuted},
        ControlCase{
            "RefusedChannelKeepsMuteOn", {mute(1, 1), mute(0, kMuteAll + 1)}, false, kSecondMuted},
        ControlCase{
            "RefusedChannelKeepsMuteOff", {mute(1, kMuteAll + 1), mute(1, -1)}, false, kInput},
        ControlCase{"HighestVolume", {volume(kMaxVolumePercent)}, false, loudest()},
        ControlCase{"Volume0", {volume(0)}, false, kSilence},
        ControlCase{"Volume100Unchanged", {volume(50), volume(100)}, false, kInput},
        ControlCase{"VolumeAboveTheHighestRefused",
                    {volume(50), volume(kMaxVolumePercent + 1)},
                    false,
                    kHalf},
        ControlCase{"VolumeMinusOneRefused", {volume(50), volume(-1)}, false, kHalf},
        ControlCase{"RefusedVolumeKeepsDefault",
                    {volume(kMaxVolumePercent + 1), volume(-1)},
                    false,
                    kInput},
        ControlCase{"BeforeRegistrationKept", {volume(50), mute(1, 1)}, true, kHalfSecondMuted},
        ControlCase{"BeforeRegistrationDefaults",
                    {mute(1, kMuteAll + 1), volume(kMaxVolumePercent + 1)},
                    true,
                    kInput}),
    [](const testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.label); });

}  // namespace
