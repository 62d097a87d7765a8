// The relay's state: the relay context and the two stream endpoints, each existing once per
// loaded module. They are created when the module is loaded and torn down at unload without
// calling the host.
#pragma once

#include <cstdint>

#include "interfaces/orv_api.h"
#include "relay/block_queue.h"

// The shared relay context.
struct VRx2TxRelay {
    BlockQueue rxQueue;               // received blocks not yet used up, oldest first
    BlockQueue txOutQueue;            // filled transmit blocks not yet handed over, oldest first
    int32_t rxChannels = 0;           // channel count of the open receive stream, 0 when closed
    int32_t txChannels = 0;           // channel count of the open transmit stream, 0 when closed

    // False while filled transmit buffers are held back (pre-buffering), true while each
    // goes to the host at once (streaming); false when the module is loaded.
    bool txStreaming = false;

    // Depth of host calls into the module currently running, and whether a nested call
    // queued data whose pumping waits for the outermost call to finish.
    int32_t operationDepth = 0;
    bool pumpDeferred = false;
};

// The receive endpoint.
class VRxStream final : public IOrvApi {
public:
    int32_t ORV_CALL GetVersion(int32_t* major, int32_t* minor) override;
    int32_t ORV_CALL CheckKind(int32_t kind) override;
    int32_t ORV_CALL Shutdown() override;
    int32_t ORV_CALL Open(int32_t channels, uint32_t unused1, uint32_t latency, uint32_t unused2,
                          uint32_t unused3) override;
    int32_t ORV_CALL Close() override;
    int32_t ORV_CALL Start(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL Stop(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t length, uint32_t, uint32_t, uint32_t,
                              uint32_t) override;
    int32_t ORV_CALL Reserved(uint32_t unused) override;

    IOrvHost* host = nullptr;  // the host's receive endpoint; every receive buffer goes back here
    bool running = false;      // false: PutBlock hands every buffer straight back
};

// The transmit endpoint.
class VTxStream final : public IOrvApi {
public:
    VTxStream() = default;
    VTxStream(const VTxStream&) = delete;
    VTxStream& operator=(const VTxStream&) = delete;

    int32_t ORV_CALL GetVersion(int32_t* major, int32_t* minor) override;
    int32_t ORV_CALL CheckKind(int32_t kind) override;
    int32_t ORV_CALL Shutdown() override;
    int32_t ORV_CALL Open(int32_t channels, uint32_t unused1, uint32_t latency, uint32_t unused2,
                          uint32_t unused3) override;
    int32_t ORV_CALL Close() override;
    int32_t ORV_CALL Start(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL Stop(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t size, uint32_t, uint32_t, uint32_t,
                              uint32_t) override;
    int32_t ORV_CALL Reserved(uint32_t unused) override;

    IOrvHost* host = nullptr;     // the host's transmit endpoint; every transmit buffer goes back here
    BlockQueue requests;          // empty transmit buffers not yet finished, oldest first; none of size 0
    bool restartPending = false;  // the next finished buffer restarts pre-buffering
    bool muteOn = false;          // mute is active
    int32_t muteChannel = 0;      // 0 first sample of each frame, 1 second, 2 all data
    double volume = 1.0;          // gain applied to 16-bit samples; 1.0 leaves them unchanged
    int32_t syncChannels = 0;     // channel count of the last accepted Open; 4 selects samples

    // The buffer of the request the pump is filling while it calls the host, null when
    // none; the request has left `requests`, so that Close can hand it back and a nested
    // call never finds it at the head.
    uint8_t* filling = nullptr;
};

// The three objects themselves; reach them through the accessors below.
namespace state {
extern VRx2TxRelay relayContext;
extern VRxStream receiveEndpoint;
extern VTxStream transmitEndpoint;
}  // namespace state

// The one relay context, receive endpoint and transmit endpoint of the loaded module.
constexpr VRx2TxRelay& relay() { return state::relayContext; }
constexpr VRxStream& rxEndpoint() { return state::receiveEndpoint; }
constexpr VTxStream& txEndpoint() { return state::transmitEndpoint; }

// Hands every block of rxQueue back to the receive host with its full length, in order,
// and empties the queue.
void flushRxQueue();

// Hands every block of txOutQueue back to the transmit host with length 0 (nothing to
// send), in order, and empties the queue.
void flushTxOutQueue();

// GetVersion of both endpoints: stores interface version 1.2 and returns 0.
int32_t reportEndpointVersion(int32_t* major, int32_t* minor);

// Gives one buffer back through `host` (skipped when host is null).
inline void handBack(IOrvHost* host, uint8_t* data, uint32_t length) {
    if (host != nullptr) host->ReturnBlock(0, data, length);
}
