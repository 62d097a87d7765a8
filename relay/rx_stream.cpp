// The receive endpoint: received blocks are queued by address and relayed at once into
// the transmit buffers waiting; while stopped, every block goes straight back.
#include "relay/block_pump.h"
#include "relay/relay_reports.h"

namespace {

const char kRxChannelMismatch[] =
    "RX Stream: Number of synchronous channels for RX and TX are not equal!";

// PutBlock for a buffer that goes straight back or must be relayed, both of which call the
// host. Kept out of PutBlock, so that a block that is only queued takes the short way.
ORV_NOINLINE int32_t putThroughHost(VRxStream& rx, uint8_t* data, uint32_t length, bool accepted) {
    return hostCall(kOrvRefused, [&] {
        if (accepted) {
            queueRxBlock(data, length);
        } else {
            handBack(rx.host, data, length);
        }
        return kOrvOk;
    });
}

}  // namespace

int32_t VRxStream::GetVersion(int32_t* major, int32_t* minor) {
    return reportEndpointVersion(major, minor);
}

int32_t VRxStream::CheckKind(int32_t kind) {
    return kind == kOrvReceive ? kOrvOk : kOrvKindMismatch;
}

int32_t VRxStream::Shutdown() {
    running = false;
    return kOrvOk;
}

int32_t VRxStream::Open(int32_t channels, uint32_t, uint32_t, uint32_t, uint32_t) {
    return hostCall(kOrvRefused, [&] {
        VRx2TxRelay& context = relay();
        if (channels == 0) {
            context.rxChannels = 0;
        } else if (context.rxChannels == 0 || context.rxChannels != context.txChannels) {
            context.rxChannels = channels;
        } else if (channels != context.txChannels) {
            // Reopened while both streams are open with one count: a different count
            // would leave the two streams unequal.
            relayReports.line(kRxChannelMismatch);
            return kOrvRefused;
        }
        running = false;
        return kOrvOk;
    });
}

int32_t VRxStream::Close() {
    return hostCall(kOrvRefused, [&] {
        // Stopped before the flush, so that a block the host hands in from inside one of
        // its ReturnBlocks comes straight back instead of staying queued after Close.
        running = false;
        flushRxQueue();
        relay().rxChannels = 0;
        return kOrvOk;
    });
}

int32_t VRxStream::Start(uint32_t, uint32_t, uint32_t, uint32_t) {
    running = true;
    return kOrvOk;
}

int32_t VRxStream::Stop(uint32_t, uint32_t, uint32_t, uint32_t) {
    running = false;
    return kOrvOk;
}

int32_t VRxStream::PutBlock(uint8_t* data, uint32_t length, uint32_t, uint32_t, uint32_t,
                            uint32_t) {
    const bool accepted = data != nullptr && length != 0 && running;
    if (accepted && queueRxBlockQuietly(data, length)) return kOrvOk;
    return putThroughHost(*this, data, length, accepted);
}

int32_t VRxStream::Reserved(uint32_t) { return kOrvOk; }
