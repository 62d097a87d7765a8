/*
 * Passes blocks from a receiving endpoint to a transmitting one through a single shared slot.
 * PutBlock on the receiving side only notes the block; PutBlock on the transmitting side copies it
 * and returns both buffers to their hosts. The slot has no queue and is not cleared after use, so
 * the host must deliver one received block before each transmit buffer.
 */
#include "direct_relay.h"

#include <algorithm>

namespace bench {

namespace {

// The one received block waiting for a transmit buffer.
struct Slot {
    // Points into the host's buffer without owning it; the buffer goes back through
    // rxHost_.ReturnBlock.
    uint8_t* data = nullptr;
    uint32_t length = 0;
};

// The operations the host calls and the relay does not use.
class IdleEndpoint : public IOrvApi {
public:
    int32_t ORV_CALL GetVersion(int32_t*, int32_t*) override { return 0; }
    int32_t ORV_CALL CheckKind(int32_t) override { return 0; }
    int32_t ORV_CALL Shutdown() override { return 0; }
    int32_t ORV_CALL Open(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t ORV_CALL Close() override { return 0; }
    int32_t ORV_CALL Start(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t ORV_CALL Stop(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t ORV_CALL Reserved(uint32_t) override { return 0; }

protected:
    ~IdleEndpoint() = default;
};

class RxEndpoint final : public IdleEndpoint {
public:
    explicit RxEndpoint(Slot& slot) : slot_(slot) {}
    int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t length, uint32_t, uint32_t, uint32_t,
                              uint32_t) override {
        slot_.data = data;
        slot_.length = length;
        return 0;
    }

private:
    Slot& slot_;
};

class TxEndpoint final : public IdleEndpoint {
public:
    TxEndpoint(Slot& slot, IOrvHost& rxHost, IOrvHost& txHost, BlockFn copy)
        : slot_(slot), rxHost_(rxHost), txHost_(txHost), copy_(copy) {}
    int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t size, uint32_t, uint32_t, uint32_t,
                              uint32_t) override {
        // A block longer than the transmit buffer is cut: 1500 bytes into a buffer of 1024 copies
        // 1024. The receive buffer is still returned with its full length, the transmit buffer
        // with the length copied.
        const uint32_t n = std::min(size, slot_.length);
        copy_(data, slot_.data, n);
        rxHost_.ReturnBlock(0, slot_.data, slot_.length);
        txHost_.ReturnBlock(0, data, n);
        return 0;
    }

private:
    Slot& slot_;
    IOrvHost& rxHost_;
    IOrvHost& txHost_;
    BlockFn copy_;
};

}  // namespace

struct DirectRelay::Endpoints {
    Endpoints(IOrvHost& rxHost, IOrvHost& txHost, BlockFn copy)
        : rx(slot), tx(slot, rxHost, txHost, copy) {}
    // Declared before the endpoints because both keep a reference to it, so it is built first and
    // destroyed last.
    Slot slot;
    RxEndpoint rx;
    TxEndpoint tx;
};

DirectRelay::DirectRelay(IOrvHost& rxHost, IOrvHost& txHost, BlockFn copy)
    : endpoints_(std::make_unique<Endpoints>(rxHost, txHost, copy)) {}

// Defined here, where Endpoints is a complete type, as the unique_ptr needs in order to delete it.
DirectRelay::~DirectRelay() = default;

IOrvApi* DirectRelay::rx() { return &endpoints_->rx; }
IOrvApi* DirectRelay::tx() { return &endpoints_->tx; }

}  // namespace bench
