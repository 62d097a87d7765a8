// The binary interface as the host sees it: operation slots called by index through the
// raw operation table, and a host endpoint built as a bare table of __stdcall functions.
#include <gtest/gtest.h>

#include <vector>

#include "host/standin.h"

namespace {

using Slot = void*;

// Calls slot `index` of `object`'s operation table as the host does.
template <class... Args>
int32_t callSlot(void* object, int index, Args... args) {
    using Fn = int32_t(ORV_CALL*)(void*, Args...);
    Slot const* table = *static_cast<Slot* const*>(object);
    return reinterpret_cast<Fn>(table[index])(object, args...);
}

// A host endpoint that is nothing but a table of plain functions in slot order.
struct RawHostEndpoint {
    const Slot* table;
    int32_t kind;
    std::vector<int> calledSlots;
    std::vector<uint32_t> returnedLengths;
};

RawHostEndpoint* self(void* object) { return static_cast<RawHostEndpoint*>(object); }

int32_t ORV_CALL rawGetVersion(void* object, int32_t* major, int32_t* minor) {
    self(object)->calledSlots.push_back(0);
    *major = 1;
    *minor = 2;
    return 0;
}

int32_t ORV_CALL rawReturnBlock(void* object, int32_t, uint8_t*, uint32_t length) {
    self(object)->calledSlots.push_back(1);
    self(object)->returnedLengths.push_back(length);
    return 0;
}

int32_t ORV_CALL rawUnused(void* object) {
    self(object)->calledSlots.push_back(2);
    return 0;
}

int32_t ORV_CALL rawGetKind(void* object, int32_t* kind) {
    self(object)->calledSlots.push_back(3);
    *kind = self(object)->kind;
    return 0;
}

const Slot kRawHostTable[] = {
    reinterpret_cast<Slot>(&rawGetVersion), reinterpret_cast<Slot>(&rawReturnBlock),
    reinterpret_cast<Slot>(&rawUnused), reinterpret_cast<Slot>(&rawGetKind)};

TEST(BinaryInterface, ModuleCallsHostSlotsZeroThreeAndOne) {
    standin::Host host;
    RawHostEndpoint raw{kRawHostTable, kOrvReceive, {}, {}};
    IOrvApi* rx = host.module().registerOrv()(reinterpret_cast<IOrvHost*>(&raw));
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(raw.calledSlots, (std::vector<int>{0, 3}));

    uint8_t block[6] = {};
    // Slot 7, PutBlock, on a stopped endpoint: the buffer comes straight back through slot 1.
    EXPECT_EQ(callSlot(rx, 7, block, uint32_t{6}, 0u, 0u, 0u, 0u), 0);
    EXPECT_EQ(raw.calledSlots, (std::vector<int>{0, 3, 1}));
    EXPECT_EQ(raw.returnedLengths, (std::vector<uint32_t>{6}));
}

TEST(BinaryInterface, EndpointSlotsAnswerInTheirOrder) {
    standin::Host host;
    host.registerEndpoints();
    for (IOrvApi* endpoint : {host.rx, host.tx}) {
        const bool rx = endpoint == host.rx;
        int32_t major = 0;
        int32_t minor = 0;
        EXPECT_EQ(callSlot(endpoint, 0, &major, &minor), 0);  // GetVersion
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 2);
        // CheckKind: 0 for the endpoint's own kind, 11 for the other one.
        EXPECT_EQ(callSlot(endpoint, 1, int32_t{kOrvReceive}), rx ? kOrvOk : kOrvKindMismatch);
        EXPECT_EQ(callSlot(endpoint, 1, int32_t{kOrvTransmit}), rx ? kOrvKindMismatch : kOrvOk);
        EXPECT_EQ(callSlot(endpoint, 8, 0xFFFFFFFFu), 0);  // Reserved
        EXPECT_EQ(callSlot(endpoint, 8, 0u), 0);
    }
    // Slot 3, Open, with latency in the third word: 4 is refused.
    EXPECT_EQ(callSlot(host.tx, 3, int32_t{4}, 0u, uint32_t{4}, 0u, 0u), kOrvRefused);
    EXPECT_EQ(callSlot(host.tx, 3, int32_t{4}, 0u, uint32_t{3}, 0u, 0u), kOrvOk);
    EXPECT_EQ(callSlot(host.rx, 5, 0u, 0u, 0u, 0u), 0);  // Start
    EXPECT_EQ(callSlot(host.rx, 6, 0u, 0u, 0u, 0u), 0);  // Stop
    EXPECT_EQ(callSlot(host.rx, 4), 0);                  // Close
    EXPECT_EQ(callSlot(host.rx, 2), 0);                  // Shutdown
}

}  // namespace
