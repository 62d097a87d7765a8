/*
 * Appends a finished transmit buffer to the queue, then either leaves the backlog waiting or
 * drains it to the host.
 */
#include "relay/tx_submit.h"

#include "relay/relay_reports.h"

namespace {

// Filled buffers held back until streaming starts.
constexpr size_t kReserveBuffers = 3;

}  // namespace

void holdBackFilledBlock(uint8_t* data, uint32_t filledLength, VRx2TxRelay& context, bool restart) {
    if (restart) context.txStreaming = false;
    // A buffer that cannot be queued still goes back, with length 0.
    if (!context.txOutQueue.pushBack(StreamBlock{data, filledLength, 0})) {
        handBack(txEndpoint().host, data, 0);
        return;
    }
    if (restart) return;

    bool started = false;
    // Buffers one and two wait; the third starts streaming. A restart buffer counts as the first.
    if (context.txOutQueue.size() >= kReserveBuffers) {
        started = !context.txStreaming;
        context.txStreaming = true;
    }
    if (!context.txStreaming) return;

    while (!context.txOutQueue.empty()) {
        const StreamBlock block = context.txOutQueue.front();
        // Popped before the host call, so a nested call cannot return it twice.
        context.txOutQueue.popFront();
        handBack(txEndpoint().host, block.data, block.length);
    }
    if (started) relayReports.transmitStarted();
}
