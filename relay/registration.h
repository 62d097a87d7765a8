// Registration of the host's stream endpoints.
#pragma once

#include "interfaces/orv_api.h"

namespace orv {

// Checks the host's interface version (at least 1.2) and kind and returns the module's
// endpoint of that kind, now bound to `endpoint`; null, with nothing changed, otherwise.
IOrvApi* registerEndpoint(IOrvHost* endpoint);

}  // namespace orv
