// The relay's state: the relay context and the two stream endpoints, each existing once per
// loaded module. They are created when the module is loaded and torn down at unload without
// calling the host.
//
// The relay's classes carry the V prefix that names the module's own classes (VRx2TxRelay,
// VRxStream, VTxStream, VBlockQueue, VTxSettings), so that they stand apart from the binary
// interfaces of the host (IOrvApi, IOrvHost) that they implement or call; plain records that
// only carry values, such as StreamBlock, carry none.
#pragma once

#include <cstdint>

#include "interfaces/orv_api.h"
#include "relay/block_queue.h"

namespace orv {

// The shared relay context.
struct VRx2TxRelay {
    VBlockQueue rxQueue;     // received blocks not yet used up, oldest first
    VBlockQueue txOutQueue;  // filled transmit blocks not yet handed over, oldest first
    int32_t rxChannels = 0;  // channel count of the open receive stream, 0 when closed
    // Channel count of the open transmit stream, 0 when closed: the count the two Opens'
    // channel bookkeeping compares, taken by every transmit Open that passes it, also one
    // then refused for its latency. What the data is made of is VTxStream::syncChannels.
    int32_t txChannels = 0;

    // False while filled transmit buffers are held back (pre-buffering), true while each
    // goes to the host at once (streaming); false when the module is loaded.
    bool txStreaming = false;

    // Depth of host calls into the module currently running, and whether a nested call
    // queued data whose pumping waits for the outermost call to finish.
    int32_t operationDepth = 0;
    bool pumpDeferred = false;
};

// What both endpoints share: the host's endpoint object they answer to, the operations that
// touch no state, and the channel bookkeeping of Open. `kKind` is the endpoint's kind.
template <OrvKind kKind>
class VStreamEndpoint : public IOrvApi {
public:
    int32_t ORV_CALL GetVersion(int32_t* major, int32_t* minor) final;
    int32_t ORV_CALL CheckKind(int32_t kind) final;
    int32_t ORV_CALL Reserved(uint32_t unused) final;

    IOrvHost* host = nullptr;  // the host's endpoint; every buffer of this stream goes back here

protected:
    ~VStreamEndpoint() = default;

    // Takes an Open's channel count into this stream's count in the relay context. False,
    // with the line "<RX or TX> Stream: Number of synchronous channels for RX and TX are not
    // equal!" written and nothing changed, when the stream is opened again with another
    // count while both streams are open with one.
    static bool takeChannelCount(int32_t channels);
};

// The receive endpoint.
class VRxStream final : public VStreamEndpoint<kOrvReceive> {
public:
    int32_t ORV_CALL Shutdown() override;
    int32_t ORV_CALL Open(int32_t channels, uint32_t unused1, uint32_t latency, uint32_t unused2,
                          uint32_t unused3) override;
    int32_t ORV_CALL Close() override;
    int32_t ORV_CALL Start(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL Stop(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t length, uint32_t, uint32_t, uint32_t,
                              uint32_t) override;

    bool running = false;  // false: PutBlock hands every buffer straight back
};

// The transmit settings the scripts control: the volume, as the percent a script set and the
// gain factor made of it, and the mute. Changed only by its setters and its reset, so that the
// percent and the factor always agree; the piece rules read the factor and the mute for every
// piece.
class VTxSettings {
public:
    // The volume in percent, set by a script or 100. Kept as it was set, since the gain does
    // not give it back: 29 percent is a gain whose hundredfold truncates to 28.
    int32_t volumePercent() const noexcept { return volumePercent_; }
    // The gain applied to 16-bit samples, the percent / 100; exactly 1.0 leaves them unchanged.
    double volume() const noexcept { return volume_; }
    // Whether mute is on, and what it mutes: 0 the first sample of each frame, 1 the second, 2
    // all data.
    bool muteOn() const noexcept { return muteOn_; }
    int32_t muteChannel() const noexcept { return muteChannel_; }

    // Sets the volume to `percent` and the gain to percent / 100 in double precision.
    void setVolume(int32_t percent) noexcept {
        volumePercent_ = percent;
        volume_ = percent / 100.0;
    }
    // Sets what mute mutes, `channel` 0, 1 or 2, and whether it is on.
    void setMute(int32_t channel, bool on) noexcept {
        muteChannel_ = channel;
        muteOn_ = on;
    }
    // Volume 100 percent, gain exactly 1.0, and mute off; what mute mutes stays.
    void reset() noexcept {
        setVolume(kFullVolumePercent);
        muteOn_ = false;
    }

private:
    static constexpr int32_t kFullVolumePercent = 100;

    bool muteOn_ = false;
    int32_t muteChannel_ = 0;
    double volume_ = 1.0;
    int32_t volumePercent_ = kFullVolumePercent;
};

// The transmit endpoint.
class VTxStream final : public VStreamEndpoint<kOrvTransmit> {
public:
    VTxStream() = default;
    VTxStream(const VTxStream&) = delete;
    VTxStream& operator=(const VTxStream&) = delete;

    int32_t ORV_CALL Shutdown() override;
    int32_t ORV_CALL Open(int32_t channels, uint32_t unused1, uint32_t latency, uint32_t unused2,
                          uint32_t unused3) override;
    int32_t ORV_CALL Close() override;
    int32_t ORV_CALL Start(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL Stop(uint32_t, uint32_t, uint32_t, uint32_t) override;
    int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t size, uint32_t, uint32_t, uint32_t,
                              uint32_t) override;

    VBlockQueue requests;         // empty buffers not yet finished, oldest first; none of size 0
    bool restartPending = false;  // the next finished buffer restarts pre-buffering
    VTxSettings settings;         // volume and mute, set by the scripts
    // Channel count of the last accepted transmit Open, 0 after Close: what the piece rules
    // work by (four channels: 16-bit samples, any other count: bytes). Unlike the relay's
    // txChannels, an Open refused for its latency leaves it as it was.
    int32_t syncChannels = 0;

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

// Gives one buffer back through `host` (skipped when host is null).
inline void handBack(IOrvHost* host, uint8_t* data, uint32_t length) {
    if (host != nullptr) host->ReturnBlock(0, data, length);
}

// The length a queue's buffers go back with: each its own, or 0 (nothing to send).
enum class Returned { WithLength, Empty };

// Hands the blocks of `queue` back through `host`, front first, each with its own length or
// with 0. Only the blocks queued when it began go back, each after it has left the queue, so
// a host that hands buffers in, or empties the queue, from inside ReturnBlock neither loses
// a buffer nor gets one twice. `host` is read afresh for every block.
inline void handBackQueue(VBlockQueue& queue, IOrvHost* const& host, Returned length) {
    for (size_t left = queue.size(); left > 0 && !queue.empty(); --left) {
        const StreamBlock block = queue.front();
        queue.popFront();
        handBack(host, block.data, length == Returned::WithLength ? block.length : 0);
    }
}

}  // namespace orv
