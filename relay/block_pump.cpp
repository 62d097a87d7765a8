#include "relay/block_pump.h"

#include <algorithm>

#include "relay/sample_kernel.h"
#include "relay/tx_submit.h"

namespace {

constexpr int32_t kSampleStreamChannels = 4;

ORV_INLINE PieceSettings pieceSettings(const VTxStream& tx) {
    return PieceSettings{tx.syncChannels == kSampleStreamChannels, tx.muteOn, tx.muteChannel,
                         tx.volume};
}

// Removes the used-up head of rxQueue and hands it back with its full received length.
ORV_INLINE void releaseRxHead(VRx2TxRelay& context) {
    const StreamBlock block = context.rxQueue.front();
    context.rxQueue.popFront();
    handBack(rxEndpoint().host, block.data, block.length);
}

// Fills the request being filled (`data`, `size` bytes, `used` filled so far) from the
// head of rxQueue on, piece by piece; returns how much of it is filled. A Close from
// inside a hand-back may take the request back meanwhile (tx.filling is then null).
ORV_INLINE uint32_t fillFromQueue(VTxStream& tx, VRx2TxRelay& context, uint8_t* data, uint32_t size,
                       uint32_t used) {
    while (used < size && !context.rxQueue.empty()) {
        StreamBlock& received = context.rxQueue.front();
        const uint32_t left = received.length - received.used;
        const uint32_t n = std::min(size - used, left);
        copyPiece(data + used, received.data + received.used, n, pieceSettings(tx));
        used += n;
        if (n < left) {
            received.used += n;
            break;
        }
        releaseRxHead(context);
        if (tx.filling == nullptr) break;
    }
    return used;
}

// Passes the request being filled on with `used` bytes, and the restart it carries,
// unless a Close has taken it back. The restart is taken and cleared before the host is
// called, so that a Stop or Open from inside the hand-over sets it for the next buffer
// instead of being lost.
ORV_INLINE void finishRequest(VTxStream& tx, VRx2TxRelay& context, uint32_t used) {
    uint8_t* const data = tx.filling;
    if (data == nullptr) return;
    tx.filling = nullptr;
    const bool restart = tx.restartPending;
    tx.restartPending = false;
    submitFilledBlock(data, used, context, restart);
}

}  // namespace

bool pumpBlocks(VTxStream& tx) {
    if (tx.requests.empty()) return false;
    VRx2TxRelay& context = relay();
    if (context.rxQueue.empty()) return false;
    const StreamBlock request = tx.requests.front();
    tx.requests.popFront();
    tx.filling = request.data;
    finishRequest(tx, context, fillFromQueue(tx, context, request.data, request.length, 0));
    return true;
}

void pumpUntilIdle() {
    VRx2TxRelay& context = relay();
    if (context.operationDepth > 1) {
        context.pumpDeferred = true;
        return;
    }
    VTxStream& tx = txEndpoint();
    do {
        context.pumpDeferred = false;
        while (pumpBlocks(tx)) {
        }
    } while (context.pumpDeferred);
}

void queueRxBlock(uint8_t* data, uint32_t length) {
    VRx2TxRelay& context = relay();
    VTxStream& tx = txEndpoint();
    // The steady state: a request waits and no older data does. The block goes into the
    // request straight from the host's call, exactly as the pump would take it from the
    // queue's head; only a remainder the request cannot take is queued, into room that is
    // already there, so that no allocation can fail after the copy.
    if (context.operationDepth == 1 && context.rxQueue.empty() && !tx.requests.empty() &&
        context.rxQueue.hasRoom()) {
        const StreamBlock request = tx.requests.front();
        tx.requests.popFront();
        tx.filling = request.data;
        uint32_t used = std::min(request.length, length);
        copyPiece(request.data, data, used, pieceSettings(tx));
        if (used < length) {
            context.rxQueue.pushBack(StreamBlock{data, length, used});
        } else {
            handBack(rxEndpoint().host, data, length);
            if (tx.filling != nullptr) used = fillFromQueue(tx, context, request.data, request.length, used);
        }
        finishRequest(tx, context, used);
        // Requests behind this one take the rest of the block.
        if (!tx.requests.empty() && !context.rxQueue.empty()) pumpUntilIdle();
        return;
    }
    if (!context.rxQueue.pushBack(StreamBlock{data, length, 0})) {
        handBack(rxEndpoint().host, data, length);
        return;
    }
    // With no transmit buffer waiting there is nothing to fill: the next transmit PutBlock pumps.
    if (!tx.requests.empty()) pumpUntilIdle();
}

void queueTxRequest(uint8_t* data, uint32_t size) {
    VRx2TxRelay& context = relay();
    VTxStream& tx = txEndpoint();
    // The steady state: received data waits and no older request does. The buffer is
    // filled straight from the host's call, exactly as the pump would take it from the
    // head of `requests`; room for it there is already reserved, so that it fares as a
    // queued one would if memory ran out. Requests that nested calls queue meanwhile are
    // pumped by the outermost call, as deferred.
    if (context.operationDepth == 1 && tx.requests.empty() && !context.rxQueue.empty() &&
        tx.requests.hasRoom()) {
        tx.filling = data;
        finishRequest(tx, context, fillFromQueue(tx, context, data, size, 0));
        return;
    }
    if (!tx.requests.pushBack(StreamBlock{data, size, 0})) {
        handBack(tx.host, data, 0);
        return;
    }
    if (!context.rxQueue.empty()) pumpUntilIdle();
}
