#include "relay/relay_state.h"

#include "relay/block_pump.h"

VRx2TxRelay& relay() {
    // Destroyed at unload; the queues' destructors release their storage and call no host.
    static VRx2TxRelay context;
    static bool created = false;
    if (!created) {
        created = true;
        clearQueues();
    }
    return context;
}

VRxStream& rxEndpoint() {
    static VRxStream endpoint;
    return endpoint;
}

VTxStream& txEndpoint() {
    // Destroyed at unload; releases the storage of `requests`.
    static VTxStream endpoint;
    return endpoint;
}

void clearQueues() {
    VRx2TxRelay& context = relay();
    context.rxQueue.clear();
    context.txOutQueue.clear();
}

int32_t reportEndpointVersion(int32_t* major, int32_t* minor) {
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 2;
    return kOrvOk;
}

void handBack(IOrvHost* host, uint8_t* data, uint32_t length) {
    if (host != nullptr) host->ReturnBlock(0, data, length);
}

void releaseRxBlock(const StreamBlock* block) {
    if (block == nullptr) return;
    uint8_t* const data = block->data;
    const uint32_t length = block->length;
    if (!relay().rxQueue.removeElement(block)) return;
    handBack(rxEndpoint().host, data, length);
}

void flushRxQueue() {
    // Each block leaves the queue before the host sees it, and only the blocks queued when
    // the flush began are handed back, so a host that hands buffers in again from inside
    // ReturnBlock neither loses one nor keeps the flush going.
    BlockQueue& queue = relay().rxQueue;
    for (size_t left = queue.size(); left > 0 && !queue.empty(); --left) {
        const StreamBlock block = queue.front();
        queue.popFront();
        handBack(rxEndpoint().host, block.data, block.length);
    }
}

void flushTxOutQueue() {
    BlockQueue& queue = relay().txOutQueue;
    for (size_t left = queue.size(); left > 0 && !queue.empty(); --left) {
        const StreamBlock block = queue.front();
        queue.popFront();
        handBack(txEndpoint().host, block.data, 0);
    }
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
