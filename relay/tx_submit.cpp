#include "relay/tx_submit.h"

#include "script/script_host.h"

namespace {

// Filled buffers held back until streaming starts.
constexpr size_t kReserveBuffers = 3;

// False while pre-buffering, true while streaming; false when the module is loaded.
bool txStreaming = false;

}  // namespace

void submitFilledBlock(uint8_t* data, uint32_t filledLength, VRx2TxRelay& context, bool restart) {
    if (restart) txStreaming = false;
    // While streaming with nothing held back, the block would only pass through the queue.
    if (txStreaming && context.txOutQueue.empty()) {
        handBack(txEndpoint().host, data, filledLength);
        return;
    }
    if (!context.txOutQueue.pushBack(StreamBlock{data, filledLength, 0})) {
        handBack(txEndpoint().host, data, 0);
        return;
    }
    if (restart) return;

    bool started = false;
    if (context.txOutQueue.size() >= kReserveBuffers) {
        started = !txStreaming;
        txStreaming = true;
    }
    if (!txStreaming) return;

    while (!context.txOutQueue.empty()) {
        const StreamBlock block = context.txOutQueue.front();
        context.txOutQueue.popFront();
        handBack(txEndpoint().host, block.data, block.length);
    }

    // Read afresh: a Shutdown from inside a hand-over may have released the callback.
    ITarqCallback* const callback = startTxStreamCallback;
    if (started && callback != nullptr) {
        const uint8_t noParameters[1] = {0};
        callback->Invoke(noParameters);
    }
}
