// Where the two subsystems meet: the module's load, its exported entry points in the order
// the host uses them, and the wiring of the relay's reports to the script side.
#include "interfaces/orv_api.h"
#include "interfaces/tarq_api.h"
#include "interfaces/tarq_function_list.h"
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

// Constant-initialised, so the pointers are set before any constructor runs; their order must
// match the fields of RelayReports.
ORV_CONSTINIT const RelayReports relayReports = {&writeMessage, &announceTransmitStart,
                                                 &releaseCallbacks};

namespace {

const char kNoText[] = "";

// The row of one listed script function, as the host reads it: the function's export as its
// address, one parameter for each type code.
// clang-format off
#define ORV_FUNCTION_TABLE_ROW(function, name, types, names, hint)                                 \
    {name, reinterpret_cast<const void*>(&::function), kTarqScriptCategory, hint,                  \
     static_cast<int32_t>(sizeof(types) - 1), types, {}, {ORV_SCRIPT_PARAMETER_NAMES names}},

// The version row, a row for each listed script function, and the all-zero row that ends the
// table; initialised as constants, the functions' addresses fixed up when the module loads.
const TarqFunctionEntry functionTable[] = {
    {"ATDLL_VERSION", reinterpret_cast<const void*>(static_cast<uintptr_t>(1)), kNoText, kNoText,
     kTarqTableVersionMark, {}, {}, {}},
    ORV_SCRIPT_FUNCTIONS(ORV_FUNCTION_TABLE_ROW)
    {},
};
// clang-format on

#undef ORV_FUNCTION_TABLE_ROW

}  // namespace
}  // namespace orv

extern "C" {

int32_t ORV_CALL RegisterATDLL(ITarqHost* services) {
    return orv::hostCall(orv::kBindingFailed, [&] {
        orv::registerScriptServices(services);
        return orv::kBindingOk;
    });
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
    if (const std::optional<orv::ScriptMute> setting = orv::scriptMute(mute, channel)) {
        orv::txEndpoint().settings.setMute(setting->channel, setting->on);
    }
}

void ORV_CALL Orvanerx2TxSetVolume(int32_t volume) {
    if (const std::optional<int32_t> percent = orv::scriptVolume(volume)) {
        orv::txEndpoint().settings.setVolume(*percent);
    }
}

}  // extern "C"
