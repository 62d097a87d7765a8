#include "relay/block_pump.h"

#include <algorithm>

#include "relay/sample_kernel.h"
#include "relay/tx_submit.h"

namespace {

constexpr int32_t kSampleStreamChannels = 4;

PieceSettings pieceSettings(const VTxStream& tx) {
    return PieceSettings{tx.syncChannels == kSampleStreamChannels, tx.muteOn, tx.muteChannel,
                         tx.volume};
}

}  // namespace

bool pumpBlocks(VTxStream& tx) {
    if (tx.requests.empty()) return false;
    VRx2TxRelay& context = relay();
    if (context.rxQueue.empty()) return false;
    // A request of size 0 is never queued; one would be full at once and finish nothing.
    if (tx.requests.front().length == 0) return false;

    // The request leaves `requests` before the host is first called, and the pump works on
    // its own copy: nothing the host does from inside ReturnBlock can move it under the pump.
    StreamBlock request = tx.requests.front();
    tx.requests.popFront();
    tx.filling = request;
    tx.isFilling = true;

    while (request.used < request.length && !context.rxQueue.empty()) {
        StreamBlock& received = context.rxQueue.front();
        const uint32_t left = received.length - received.used;
        const uint32_t n = std::min(request.length - request.used, left);
        copyPiece(request.data + request.used, received.data + received.used, n,
                  pieceSettings(tx));
        request.used += n;
        if (n < left) {
            received.used += n;
            break;
        }
        releaseRxBlock(&received);
        // A Close from inside that ReturnBlock has handed the request back already.
        if (!tx.isFilling) return true;
    }

    tx.isFilling = false;
    // Taken and cleared before the host is called, so that a Stop or Open from inside the
    // hand-over sets it for the next buffer instead of being lost.
    const bool restart = tx.restartPending;
    tx.restartPending = false;
    submitFilledBlock(request.data, request.used, context, restart);
    return true;
}
