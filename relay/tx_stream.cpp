// The transmit endpoint: empty transmit buffers wait in `requests` until the pump fills
// them (PutBlock is the data path's, in block_pump.cpp); the endpoint also holds the
// settings that shape the relayed data.
#include <cstdio>

#include "relay/block_pump.h"
#include "relay/relay_reports.h"

namespace orv {

namespace {

// Latency above this many blocks is too slow to relay received data directly.
constexpr uint32_t kMaxLatency = 3;

}  // namespace

int32_t VTxStream::Shutdown() {
    return hostCall(kOrvRefused, [&] {
        settings.reset();
        relayReports.transmitShutDown();
        return kOrvOk;
    });
}

int32_t VTxStream::Open(int32_t channels, uint32_t, uint32_t latency, uint32_t, uint32_t) {
    return hostCall(kOrvRefused, [&] {
        if (!takeChannelCount(channels)) return kOrvRefused;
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
        // Every buffer goes back with length 0, in the order the host handed them in: the
        // filled buffers not yet sent, then the request the pump is filling (older than every
        // queued one), then the queued requests. A request handed in from inside one of the
        // requests' own hand-backs stays queued.
        handBackQueue(relay().txOutQueue, host, Returned::Empty);
        if (filling != nullptr) {
            uint8_t* const request = filling;
            filling = nullptr;
            handBack(host, request, 0);
        }
        handBackQueue(requests, host, Returned::Empty);
        relay().txChannels = 0;
        syncChannels = 0;
        return kOrvOk;
    });
}

int32_t VTxStream::Start(uint32_t, uint32_t, uint32_t, uint32_t) { return kOrvOk; }

int32_t VTxStream::Stop(uint32_t, uint32_t, uint32_t, uint32_t) {
    return hostCall(kOrvRefused, [&] {
        restartPending = true;
        handBackQueue(relay().txOutQueue, host, Returned::Empty);
        return kOrvOk;
    });
}

}  // namespace orv
