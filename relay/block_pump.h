// The data path: the one place where received data becomes transmit data, and the rule by
// which calls of the host into the module nest.
//
// The host makes one call into the module at a time, on one thread. While the module is
// inside such a call it calls back into the host (ReturnBlock of either endpoint, the
// script callback, the script services), and the host may call into the module again from
// inside those callbacks. Every operation that can call the host runs through hostCall,
// which counts the depth of such calls. A nested call never pumps: a buffer handed in from
// inside a callback is only queued, and the outermost call pumps before it returns, so the
// pump never runs inside itself. Whatever the pump holds while it calls the host is out of
// the queues (the buffer being filled is in VTxStream::filling), so that a nested Close
// hands it back and a nested PutBlock never finds it at a queue's head.
#pragma once

#include <cstdint>

#include "relay/relay_state.h"

// Runs `operation` as one call of the host into the module: nothing it throws leaves it
// (the call then gives `failureStatus`), and when it is the outermost call, pumping that
// nested calls deferred runs before it ends.
template <class Operation>
int32_t hostCall(int32_t failureStatus, Operation&& operation) noexcept;

// Queues a received block of the running receive endpoint while no transmit buffer waits
// to take it, which calls no host and so needs no hostCall; false, with nothing done, when
// a buffer waits or the queue would have to grow.
inline bool queueRxBlockQuietly(uint8_t* data, uint32_t length) {
    BlockQueue& queue = relay().rxQueue;
    if (!txEndpoint().requests.empty() || !queue.hasRoom()) return false;
    queue.pushBack(StreamBlock{data, length, 0});
    return true;
}

// Queues an empty transmit buffer (not null, size above 0) while no received data waits to
// fill it, which calls no host and so needs no hostCall; false, with nothing done, when data
// waits or the queue would have to grow.
inline bool queueTxRequestQuietly(uint8_t* data, uint32_t size) {
    BlockQueue& requests = txEndpoint().requests;
    if (!relay().rxQueue.empty() || !requests.hasRoom()) return false;
    requests.pushBack(StreamBlock{data, size, 0});
    return true;
}

// Takes one received block of the running receive endpoint: relays it at once into the
// transmit buffers waiting, and queues what they cannot take; a block that cannot be
// queued for lack of memory goes straight back with its length.
void queueRxBlock(uint8_t* data, uint32_t length);

// Takes one empty transmit buffer (not null, size above 0): fills it at once if received
// data waits, and queues it otherwise; a buffer that cannot be queued for lack of memory
// goes straight back with nothing to send.
void queueTxRequest(uint8_t* data, uint32_t size);

// Fills the oldest waiting transmit request of `tx` from the oldest received blocks,
// applying volume and mute, hands used-up receive blocks back and passes the finished
// request to the submission routine. True when it finished one request; false when it
// finished none, in which case nothing has changed and nothing was called.
bool pumpBlocks(VTxStream& tx);

// Runs the pump until it finishes no further transmit buffer, or, while the module is
// inside a call into the host, leaves that to the outermost call.
void pumpUntilIdle();

template <class Operation>
int32_t hostCall(int32_t failureStatus, Operation&& operation) noexcept {
    VRx2TxRelay& context = relay();
    int32_t result = failureStatus;
    ++context.operationDepth;
    try {
        result = operation();
        if (context.operationDepth == 1 && context.pumpDeferred) pumpUntilIdle();
    } catch (...) {
        result = failureStatus;
    }
    --context.operationDepth;
    return result;
}
