#include "relay/relay_state.h"

#include <cstdio>

#include "relay/relay_reports.h"

namespace orv {

namespace state {

// Constant-initialised when the module is loaded rather than created on first use: their
// creation calls nothing and no host can observe when it happens, so no first-use guard
// runs on any call. Destroyed at unload, the one defined last first; the queues release
// their storage and no host is called.
ORV_CONSTINIT VRx2TxRelay relayContext;
ORV_CONSTINIT VRxStream receiveEndpoint;
ORV_CONSTINIT VTxStream transmitEndpoint;

}  // namespace state

template <OrvKind kKind>
int32_t VStreamEndpoint<kKind>::GetVersion(int32_t* major, int32_t* minor) {
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 2;
    return kOrvOk;
}

template <OrvKind kKind>
int32_t VStreamEndpoint<kKind>::CheckKind(int32_t kind) {
    return kind == kKind ? kOrvOk : kOrvKindMismatch;
}

template <OrvKind kKind>
int32_t VStreamEndpoint<kKind>::Reserved(uint32_t) {
    return kOrvOk;
}

template <OrvKind kKind>
bool VStreamEndpoint<kKind>::takeChannelCount(int32_t channels) {
    VRx2TxRelay& context = relay();
    int32_t& own = kKind == kOrvReceive ? context.rxChannels : context.txChannels;
    const int32_t other = kKind == kOrvReceive ? context.txChannels : context.rxChannels;
    if (channels == 0) {
        own = 0;
    } else if (own == 0 || own != other) {
        own = channels;
    } else if (channels != other) {
        // Reopened while both streams are open with one count: a different count would
        // leave the two streams unequal.
        char text[100];
        std::snprintf(text, sizeof text,
                      "%s Stream: Number of synchronous channels for RX and TX are not equal!",
                      kKind == kOrvReceive ? "RX" : "TX");
        relayReports.line(text);
        return false;
    }
    return true;
}

template class VStreamEndpoint<kOrvReceive>;
template class VStreamEndpoint<kOrvTransmit>;

}  // namespace orv
