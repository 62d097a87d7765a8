// The module's exported entry points: stream endpoint registration and script services.
// The script function table and its control functions are exported from script/.
#include "relay/registration.h"
#include "relay/relay_state.h"
#include "script/script_host.h"

extern "C" {

IOrvApi* ORV_CALL RegisterORVDLL(IOrvHost* endpoint) {
    IOrvApi* registered = nullptr;
    hostCall([&] {
        registered = registerEndpoint(endpoint);
        return 0;
    });
    return registered;
}

int32_t ORV_CALL RegisterATDLL(ITarqHost* services) {
    return hostCall([&] { return registerScriptServices(services); });
}

}  // extern "C"
