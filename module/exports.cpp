// Where the two subsystems meet: the module's load, its exported entry points in the order
// the host uses them, and the wiring of the relay's reports to the script side.
#include "interfaces/orv_api.h"
#include "interfaces/tarq_api.h"
#include "interfaces/tarq_functions.h"
#include "module/platform.h"
#include "relay/block_pump.h"
#include "relay/registration.h"
#include "relay/relay_reports.h"
#include "script/script_functions.h"
#include "script/script_host.h"

namespace orv {

void onModuleLoad() {
    char fileStem[kModuleNameMaxBytes + 1] = "";
    takeModuleName(moduleFileStem(fileStem, sizeof fileStem) ? fileStem : nullptr);
}

ORV_CONSTINIT const RelayReports relayReports = {&writeMessage, &announceTransmitStart,
                                                 &releaseCallbacks};

namespace {

const char kNoText[] = "";
const char kCategory[] = "MOST streaming";

// One row of the table per line group, as the host reads it.
// clang-format off
const TarqFunctionEntry functionTable[] = {
    {"ATDLL_VERSION", reinterpret_cast<const void*>(static_cast<uintptr_t>(1)), kNoText, kNoText,
     kTarqTableVersionMark, {}, {}, {}},
    {"OrvaneRx2TxMute", reinterpret_cast<const void*>(&OrvaneRx2TxMute), kCategory,
     "Mute Tx Streaming", 2, {kTarqTypeInt32, kTarqTypeInt32}, {}, {"mute", "channel"}},
    {"OrvaneRx2TxSetVolume", reinterpret_cast<const void*>(&Orvanerx2TxSetVolume), kCategory,
     "Set the volume of the streamed TX audio data", 1, {kTarqTypeInt32}, {}, {"volume"}},
    {},
};
// clang-format on

}  // namespace
}  // namespace orv

extern "C" {

int32_t ORV_CALL RegisterATDLL(ITarqHost* services) {
    return orv::hostCall(orv::kBindingFailed,
                         [&] { return orv::registerScriptServices(services); });
}

const TarqFunctionEntry* tarqDllTableAsync = orv::functionTable;

IOrvApi* ORV_CALL RegisterORVDLL(IOrvHost* endpoint) {
    IOrvApi* registered = nullptr;
    orv::hostCall(kOrvRefused, [&] {
        registered = orv::registerEndpoint(endpoint);
        return kOrvOk;
    });
    return registered;
}

void ORV_CALL OrvaneRx2TxMute(int32_t mute, int32_t channel) {
    orv::VTxStream& tx = orv::txEndpoint();
    if (const std::optional<orv::ScriptMute> setting = orv::scriptMute(mute, channel)) {
        tx.muteChannel = setting->channel;
        tx.muteOn = setting->on;
    }
}

void ORV_CALL Orvanerx2TxSetVolume(int32_t volume) {
    orv::VTxStream& tx = orv::txEndpoint();
    if (const std::optional<double> factor = orv::scriptVolume(volume)) tx.volume = *factor;
}

}  // extern "C"
