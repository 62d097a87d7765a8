// The module's exported entry points: stream endpoint registration and script services.
// The script function table and its control functions are exported from script/.
#include "relay/block_pump.h"
#include "relay/registration.h"
#include "script/script_host.h"

extern "C" {

IOrvApi* ORV_CALL RegisterORVDLL(IOrvHost* endpoint) {
    IOrvApi* registered = nullptr;
    hostCall(kOrvRefused, [&] {
        registered = registerEndpoint(endpoint);
        return kOrvOk;
    });
    return registered;
}

int32_t ORV_CALL RegisterATDLL(ITarqHost* services) {
    return hostCall(kBindingFailed, [&] { return registerScriptServices(services); });
}

}  // extern "C"
