// Transmit submission: filled buffers are held back until three are queued (pre-buffering),
// then handed to the host in fill order; the start of streaming is announced to the scripts.
#pragma once

#include <cstdint>

#include "relay/relay_state.h"

// The part of submitFilledBlock for a buffer that cannot go to the host at once: it joins
// txOutQueue, and the queue goes out when the reserve is complete.
void holdBackFilledBlock(uint8_t* data, uint32_t filledLength, VRx2TxRelay& context, bool restart);

// Takes one finished transmit buffer with its filled length. While pre-buffering it waits
// in txOutQueue; once three are queued all go to the host in order and
// OnMostStartTxStream runs once; while streaming it goes to the host at once.
// `restart` makes the buffer wait and pre-buffering begin afresh.
inline void submitFilledBlock(uint8_t* data, uint32_t filledLength, VRx2TxRelay& context,
                              bool restart) {
    // While streaming with nothing held back, the buffer would only pass through the queue.
    if (!restart && context.txStreaming && context.txOutQueue.empty()) {
        handBack(txEndpoint().host, data, filledLength);
        return;
    }
    holdBackFilledBlock(data, filledLength, context, restart);
}
