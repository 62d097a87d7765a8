// The receive endpoint: while it runs, received blocks are queued by address and relayed
// into the transmit buffers waiting (PutBlock is the data path's, in block_pump.cpp); while
// stopped, every block goes straight back.
#include "relay/block_pump.h"

namespace orv {

int32_t VRxStream::Shutdown() {
    running = false;
    return kOrvOk;
}

int32_t VRxStream::Open(int32_t channels, uint32_t, uint32_t, uint32_t, uint32_t) {
    return hostCall(kOrvRefused, [&] {
        if (!takeChannelCount(channels)) return kOrvRefused;
        running = false;
        return kOrvOk;
    });
}

int32_t VRxStream::Close() {
    return hostCall(kOrvRefused, [&] {
        // Stopped before the hand-back, so that a block the host hands in from inside one of
        // its ReturnBlocks comes straight back instead of staying queued after Close.
        running = false;
        handBackQueue(relay().rxQueue, host, Returned::WithLength);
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

}  // namespace orv
