/*
 * Publishes two script functions through an exported table; each checks its argument and then
 * writes the transmit endpoint's settings, which the piece rules use.
 */
#include "interfaces/tarq_functions.h"

#include "relay/relay_state.h"

namespace {

const char kNoText[] = "";
const char kCategory[] = "MOST streaming";

// Whole-stream mute channel; channels above it are refused.
constexpr uint32_t kMaxMuteChannel = 2;
// Highest volume in percent.
constexpr uint32_t kMaxVolumePercent = 150;

}  // namespace

extern "C" {

void ORV_CALL OrvaneRx2TxMute(int32_t mute, int32_t channel) {
    VTxStream& tx = txEndpoint();
    // The cast turns negatives into large values, so -1 is refused as well, and a refused call
    // changes neither setting.
    if (static_cast<uint32_t>(channel) > kMaxMuteChannel) return;
    tx.muteChannel = channel;
    tx.muteOn = mute == 1;
}

void ORV_CALL Orvanerx2TxSetVolume(int32_t volume) {
    VTxStream& tx = txEndpoint();
    if (static_cast<uint32_t>(volume) > kMaxVolumePercent) return;
    // 150 gives 1.5; 100 gives exactly 1.0, which lets unmuted samples take the plain copy.
    tx.volume = volume / 100.0;
}

}  // extern "C"

namespace {

// The first row carries the number 1 in its pointer field, not an address. The empty row closes
// the table.
const TarqFunctionEntry functionTable[] = {
    {"ATDLL_VERSION", reinterpret_cast<const void*>(static_cast<uintptr_t>(1)), kNoText, kNoText,
     kTarqTableVersionMark, {}, {}, {}},
    {"OrvaneRx2TxMute", reinterpret_cast<const void*>(&OrvaneRx2TxMute), kCategory,
     "Mute Tx Streaming", 2, {kTarqTypeInt32, kTarqTypeInt32}, {}, {"mute", "channel"}},
    {"OrvaneRx2TxSetVolume", reinterpret_cast<const void*>(&Orvanerx2TxSetVolume), kCategory,
     "Set the volume of the streamed TX audio data", 1, {kTarqTypeInt32}, {}, {"volume"}},
    {},
};

}  // namespace

extern "C" {
const TarqFunctionEntry* tarqDllTableAsync = functionTable;
}
