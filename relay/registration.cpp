/*
 * Pairs a host's endpoint with the module's single stream object of the same kind, which keeps the
 * pointer for its later calls to the host.
 */
#include "relay/registration.h"

#include "relay/relay_state.h"

namespace orv {

namespace {
constexpr int32_t kRequiredMajor = 1;
constexpr int32_t kRequiredMinor = 2;
}  // namespace

IOrvApi* registerEndpoint(IOrvHost* endpoint) {
    if (endpoint == nullptr) return nullptr;
    // Starting from 0 makes a host that writes no version count as 0.0, which is refused below.
    int32_t major = 0;
    int32_t minor = 0;
    endpoint->GetVersion(&major, &minor);
    // The minor number matters only when the majors are equal: 1.1 is refused, 1.2 and 2.0 pass.
    if (major < kRequiredMajor || (major == kRequiredMajor && minor < kRequiredMinor)) {
        return nullptr;
    }
    int32_t kind = 0;
    if (endpoint->GetKind(&kind) != 0) return nullptr;
    if (kind == kOrvReceive) {
        VRxStream& rx = rxEndpoint();
        rx.host = endpoint;
        return &rx;
    }
    if (kind == kOrvTransmit) {
        VTxStream& tx = txEndpoint();
        tx.host = endpoint;
        return &tx;
    }
    return nullptr;
}

}  // namespace orv
