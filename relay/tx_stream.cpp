// The transmit endpoint: empty transmit buffers wait in `requests` until the pump fills
// them; the endpoint also holds the settings that shape the relayed data.
#include <cstdio>

#include "relay/block_pump.h"
#include "relay/relay_reports.h"

namespace {

const char kTxChannelMismatch[] =
    "TX Stream: Number of synchronous channels for RX and TX are not equal!";

// Latency above this many blocks is too slow to relay received data directly.
constexpr uint32_t kMaxLatency = 3;

// PutBlock for a buffer that goes straight back or is filled at once, both of which call
// the host. Kept out of PutBlock, so that a buffer that is only queued takes the short way.
ORV_NOINLINE int32_t putThroughHost(VTxStream& tx, uint8_t* data, uint32_t size, bool fillable) {
    return hostCall(kOrvRefused, [&] {
        if (fillable) {
            queueTxRequest(data, size);
        } else {
            handBack(tx.host, data, 0);
        }
        return kOrvOk;
    });
}

}  // namespace

int32_t VTxStream::GetVersion(int32_t* major, int32_t* minor) {
    return reportEndpointVersion(major, minor);
}

int32_t VTxStream::CheckKind(int32_t kind) {
    return kind == kOrvTransmit ? kOrvOk : kOrvKindMismatch;
}

int32_t VTxStream::Shutdown() {
    return hostCall(kOrvRefused, [&] {
        volume = 1.0;
        muteOn = false;
        relayReports.transmitShutDown();
        return kOrvOk;
    });
}

int32_t VTxStream::Open(int32_t channels, uint32_t, uint32_t latency, uint32_t, uint32_t) {
    return hostCall(kOrvRefused, [&] {
        VRx2TxRelay& context = relay();
        if (channels == 0) {
            context.txChannels = 0;
        } else if (context.txChannels == 0 || context.txChannels != context.rxChannels) {
            context.txChannels = channels;
        } else if (channels != context.rxChannels) {
            // Reopened while both streams are open with one count: a different count
            // would leave the two streams unequal.
            relayReports.line(kTxChannelMismatch);
            return kOrvRefused;
        }
        if (latency <= kMaxLatency) {
            restartPending = true;
            syncChannels = channels;
            return kOrvOk;
        }
        char text[400];
        std::snprintf(text, sizeof text,
                      "TX Stream: Chosen latency (%d) is too slow for streaming Rx data directly!",
                      static_cast<int>(static_cast<int32_t>(latency)));
        relayReports.line(text);
        return kOrvRefused;
    });
}

int32_t VTxStream::Close() {
    return hostCall(kOrvRefused, [&] {
        flushTxOutQueue();
        // The request the pump is filling is the oldest one; it goes back first.
        if (filling != nullptr) {
            uint8_t* const request = filling;
            filling = nullptr;
            handBack(host, request, 0);
        }
        // Each request leaves the queue before the host sees it; requests handed in from
        // inside ReturnBlock stay queued.
        for (size_t left = requests.size(); left > 0 && !requests.empty(); --left) {
            const StreamBlock request = requests.front();
            requests.popFront();
            handBack(host, request.data, 0);
        }
        relay().txChannels = 0;
        syncChannels = 0;
        return kOrvOk;
    });
}

int32_t VTxStream::Start(uint32_t, uint32_t, uint32_t, uint32_t) { return kOrvOk; }

int32_t VTxStream::Stop(uint32_t, uint32_t, uint32_t, uint32_t) {
    return hostCall(kOrvRefused, [&] {
        restartPending = true;
        flushTxOutQueue();
        return kOrvOk;
    });
}

int32_t VTxStream::PutBlock(uint8_t* data, uint32_t size, uint32_t, uint32_t, uint32_t,
                            uint32_t) {
    // A null buffer or one of size 0 could never be filled and would hold up every request
    // behind it; it goes straight back with nothing to send.
    const bool fillable = data != nullptr && size != 0;
    if (fillable && queueTxRequestQuietly(data, size)) return kOrvOk;
    return putThroughHost(*this, data, size, fillable);
}

int32_t VTxStream::Reserved(uint32_t) { return kOrvOk; }
