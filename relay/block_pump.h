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
//
// A block takes one way, all of it in block_pump.cpp: PutBlock of either endpoint queues it;
// the pump, run by the outermost call, fills the oldest waiting transmit buffer from the
// oldest received blocks, hands used-up receive blocks back and passes each finished
// transmit buffer to the submission routine, whose pre-buffering hands it to the host. Two
// early exits of the pump skip a queue that a buffer would only pass through; each says
// where it stands why it is kept.
#pragma once

#include <cstdint>

#include "relay/relay_state.h"

namespace orv {

// Runs `operation` as one call of the host into the module: nothing it throws leaves it
// (the call then gives `failureStatus`), and when it is the outermost call, pumping that
// nested calls deferred runs before it ends.
template <class Operation>
int32_t hostCall(int32_t failureStatus, Operation&& operation) noexcept;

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

}  // namespace orv
