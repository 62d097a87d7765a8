#include "relay/block_pump.h"

#include <algorithm>

#include "relay/relay_reports.h"
#include "relay/sample_kernel.h"

namespace orv {

namespace {

constexpr int32_t kSampleStreamChannels = 4;

// ---- Pre-buffering ----
// After the module is loaded and after every Open or Stop of the transmit stream, filled
// buffers are held back in txOutQueue until this many wait; then all of them go to the
// host in fill order, the scripts learn that transmit streaming has started, and from then
// on every filled buffer goes to the host in the call that filled it.
constexpr size_t kPrebufferBlocks = 3;

// Holds one finished transmit buffer back in txOutQueue and hands the queue to the host once
// pre-buffering is over; `restart` makes the buffer wait and pre-buffering begin afresh. A
// buffer that cannot be queued for lack of memory goes straight back with nothing to send.
ORV_NOINLINE void prebuffer(uint8_t* data, uint32_t filledLength, bool restart) {
    VRx2TxRelay& context = relay();
    VTxStream& tx = txEndpoint();
    if (restart) context.txStreaming = false;
    if (!context.txOutQueue.pushBack(StreamBlock{data, filledLength, 0})) {
        handBack(tx.host, data, 0);
        return;
    }
    if (restart) return;
    bool started = false;
    if (context.txOutQueue.size() >= kPrebufferBlocks) {
        started = !context.txStreaming;
        context.txStreaming = true;
    }
    if (!context.txStreaming) return;
    handBackQueue(context.txOutQueue, tx.host, Returned::WithLength);
    if (started) relayReports.transmitStarted();
}

// Takes one finished transmit buffer with its filled length: it goes to the host at once
// while streaming with nothing held back, else pre-buffering takes it. That early exit, and
// pre-buffering kept out of line, hold the cost per block (see fillsAtOnce): the buffer
// would only pass through txOutQueue, which is empty between calls while streaming.
ORV_INLINE void submitFilledBlock(uint8_t* data, uint32_t filledLength, bool restart) {
    if (!restart && relay().txStreaming && relay().txOutQueue.empty()) {
        handBack(txEndpoint().host, data, filledLength);
        return;
    }
    prebuffer(data, filledLength, restart);
}

// ---- The pump ----

ORV_INLINE PieceSettings pieceSettings(const VTxStream& tx) {
    const VTxSettings& settings = tx.settings;
    return PieceSettings{tx.syncChannels == kSampleStreamChannels, settings.muteOn(),
                         settings.muteChannel(), settings.volume()};
}

// Fills the request being filled, `size` bytes at `data`, from the head of rxQueue on,
// piece by piece, and returns how much of it is filled. A receive block used up leaves the
// queue and goes back to the receive host with its full length; a Close from inside that
// ReturnBlock may take the request back (VTxStream::filling is then null), which ends the
// filling.
ORV_INLINE uint32_t fillRequest(uint8_t* data, uint32_t size) {
    VTxStream& tx = txEndpoint();
    VBlockQueue& rxQueue = relay().rxQueue;
    uint32_t used = 0;
    while (used < size && !rxQueue.empty()) {
        StreamBlock& received = rxQueue.front();
        const uint32_t left = received.length - received.used;
        const uint32_t n = std::min(size - used, left);
        copyPiece(data + used, received.data + received.used, n, pieceSettings(tx));
        used += n;
        if (n < left) {
            received.used += n;
            break;
        }
        // Read again rather than kept across the copy: on the 32-bit build that frees a
        // register for the copy's call, which costs about a nanosecond per piece otherwise.
        const StreamBlock usedUp = rxQueue.front();
        rxQueue.popFront();
        handBack(rxEndpoint().host, usedUp.data, usedUp.length);
        if (tx.filling == nullptr) break;
    }
    return used;
}

// Fills a transmit request that is out of `requests`, `size` bytes at `data`, and passes it
// on to the submission routine with the restart it carries, unless a Close from inside a
// hand-back has taken it back.
ORV_INLINE void finishRequest(uint8_t* data, uint32_t size) {
    VTxStream& tx = txEndpoint();
    tx.filling = data;
    const uint32_t used = fillRequest(data, size);
    if (tx.filling == nullptr) return;
    tx.filling = nullptr;
    // Taken and cleared before the host is called, so that a Stop or Open from inside the
    // hand-over sets it for the next buffer instead of being lost.
    const bool restart = tx.restartPending;
    tx.restartPending = false;
    submitFilledBlock(data, used, restart);
}

// Fills the oldest waiting transmit request from the oldest received blocks, applying
// volume and mute, and passes it on. True when it finished one request; false when it
// finished none, in which case nothing has changed and nothing was called.
bool pumpBlocks() {
    VTxStream& tx = txEndpoint();
    if (tx.requests.empty() || relay().rxQueue.empty()) return false;
    const StreamBlock request = tx.requests.front();
    tx.requests.popFront();
    finishRequest(request.data, request.length);
    return true;
}

// ---- PutBlock of both endpoints ----

// The pump as one call of the host into the module.
ORV_NOINLINE int32_t pumpInHostCall() {
    return hostCall(kOrvRefused, [] {
        pumpUntilIdle();
        return kOrvOk;
    });
}

// Hands a buffer straight back through `host` as one call of the host into the module.
ORV_NOINLINE int32_t handBackInHostCall(IOrvHost* const& host, uint8_t* data, uint32_t length) {
    return hostCall(kOrvRefused, [&] {
        handBack(host, data, length);
        return kOrvOk;
    });
}

// The pump's early exit from `requests`: a transmit request that arrives while received data
// waits, no older request does and the module is in no call into the host would be queued
// only to be taken out again at once, so the pump fills it straight from the host's call.
// Room for it in `requests` must be there, so that it fares as a queued one would if memory
// ran out. Kept, with the submission's early exit, for the cost per block on the DLL: without
// them the module misses its goal against the relay without queues (the figures are in
// docs/performance.md, "The pump's early exits").
ORV_INLINE bool fillsAtOnce(const VTxStream& tx) {
    return tx.requests.empty() && tx.requests.hasRoom() && !relay().rxQueue.empty() &&
           relay().operationDepth == 0;
}

ORV_NOINLINE int32_t fillArrivingRequest(uint8_t* data, uint32_t size) {
    return hostCall(kOrvRefused, [&] {
        finishRequest(data, size);
        return kOrvOk;
    });
}

// Takes one buffer of the host into `queue` and, when the other side waits, pumps, or, while
// the module is inside a call into the host, leaves the pumping to the outermost call. A
// buffer that is not `accepted`, or cannot be queued for lack of memory, goes straight back
// through `host` with `lengthBack`. What calls the host is kept out of line, so that a buffer
// that is only queued takes a short way that saves no registers.
ORV_INLINE int32_t putBlock(bool accepted, VBlockQueue& queue, const VBlockQueue& other,
                            IOrvHost* const& host, uint8_t* data, uint32_t length,
                            uint32_t lengthBack) {
    if (!accepted || !queue.pushBack(StreamBlock{data, length, 0})) {
        return handBackInHostCall(host, data, lengthBack);
    }
    return other.empty() ? kOrvOk : pumpInHostCall();
}

}  // namespace

void pumpUntilIdle() {
    VRx2TxRelay& context = relay();
    if (context.operationDepth > 1) {
        context.pumpDeferred = true;
        return;
    }
    do {
        context.pumpDeferred = false;
        while (pumpBlocks()) {
        }
    } while (context.pumpDeferred);
}

int32_t VRxStream::PutBlock(uint8_t* data, uint32_t length, uint32_t, uint32_t, uint32_t,
                            uint32_t) {
    // A block of a stopped stream, a null buffer or one of length 0 goes straight back.
    const bool accepted = data != nullptr && length != 0 && running;
    return putBlock(accepted, relay().rxQueue, txEndpoint().requests, host, data, length, length);
}

int32_t VTxStream::PutBlock(uint8_t* data, uint32_t size, uint32_t, uint32_t, uint32_t, uint32_t) {
    // A null buffer or one of size 0 could never be filled and would hold up every request
    // behind it; it goes straight back with nothing to send.
    const bool fillable = data != nullptr && size != 0;
    if (fillable && fillsAtOnce(*this)) return fillArrivingRequest(data, size);
    return putBlock(fillable, requests, relay().rxQueue, host, data, size, 0);
}

}  // namespace orv
