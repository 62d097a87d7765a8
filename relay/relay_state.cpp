#include "relay/relay_state.h"

namespace state {

// Constant-initialised when the module is loaded rather than created on first use: their
// creation calls nothing and no host can observe when it happens, so no first-use guard
// runs on any call. Destroyed at unload, the one defined last first; the queues release
// their storage and no host is called.
ORV_CONSTINIT VRx2TxRelay relayContext;
ORV_CONSTINIT VRxStream receiveEndpoint;
ORV_CONSTINIT VTxStream transmitEndpoint;

}  // namespace state

int32_t reportEndpointVersion(int32_t* major, int32_t* minor) {
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 2;
    return kOrvOk;
}

void flushRxQueue() {
    // Each block leaves the queue before the host sees it, and only the blocks queued when
    // the flush began are handed back, so a host that hands buffers in again from inside
    // ReturnBlock neither loses one nor keeps the flush going.
    BlockQueue& queue = relay().rxQueue;
    for (size_t left = queue.size(); left > 0 && !queue.empty(); --left) {
        const StreamBlock block = queue.front();
        queue.popFront();
        handBack(rxEndpoint().host, block.data, block.length);
    }
}

void flushTxOutQueue() {
    BlockQueue& queue = relay().txOutQueue;
    for (size_t left = queue.size(); left > 0 && !queue.empty(); --left) {
        const StreamBlock block = queue.front();
        queue.popFront();
        handBack(txEndpoint().host, block.data, 0);
    }
}
