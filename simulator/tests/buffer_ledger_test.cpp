// The ledger of the host's buffers that the simulator keeps (and the validator can): where a
// module's stray write is found, once, and which buffers it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/buffer_ledger.h"

namespace {

using standin::BufferDamage;
using standin::BufferLedger;

constexpr uint32_t kGuard = 16;
constexpr uint32_t kCapacity = 32;
constexpr uint32_t kLength = 24;  // the buffers are handed in shorter than their room

struct StrayWrite {
    const char* name;
    int32_t kind;
    int64_t offset;     // where the module writes, from the buffer's start
    uint32_t returned;  // the length it hands the buffer back with
    int64_t BufferDamage::*part;
};

void PrintTo(const StrayWrite& stray, std::ostream* os) { *os << stray.name; }

class LedgerHandBack : public testing::TestWithParam<StrayWrite> {};

// The write shows in its part at the hand-back, and only then: the guards are written anew
// and the bytes found are taken as the buffer's.
TEST_P(LedgerHandBack, FindsTheWriteInItsPartOnce) {
    const StrayWrite& stray = GetParam();
    BufferLedger ledger(kGuard);
    const int32_t id = ledger.add(stray.kind, kCapacity, 3) + 1;  // a buffer with neighbours
    const uint8_t content[kLength] = {1, 2, 3};
    stray.kind == kOrvReceive ? ledger.fill(id, content, kLength) : ledger.fill(id, 0xEE, kLength);
    ledger.handIn(id);
    EXPECT_EQ(ledger.heldCount(stray.kind), 1u);
    if (stray.kind == kOrvTransmit) std::memset(ledger.data(id), 0x11, stray.returned);
    ledger.data(id)[stray.offset] ^= 0x5A;
    const standin::HandBack back = ledger.handBack(id, stray.returned);
    EXPECT_TRUE(back.held);
    EXPECT_EQ(back.damage.*stray.part, stray.offset);
    EXPECT_EQ(back.damage.first(), stray.offset);
    EXPECT_EQ(ledger.heldCount(stray.kind), 0u);
    EXPECT_FALSE(ledger.sweep(id).any());
    EXPECT_FALSE(ledger.handBack(id, stray.returned).held);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LedgerHandBack,
    testing::Values(
        StrayWrite{"ReceiveGuardBefore", kOrvReceive, -1, kLength, &BufferDamage::before},
        StrayWrite{"ReceiveData", kOrvReceive, 5, kLength, &BufferDamage::inside},
        StrayWrite{"ReceivePastItsLength", kOrvReceive, kLength, kLength, &BufferDamage::after},
        StrayWrite{"ReceiveGuardAfter", kOrvReceive, kCapacity + kGuard - 1, kLength,
                   &BufferDamage::after},
        StrayWrite{"TransmitPastWhatItHandsBack", kOrvTransmit, 10, 8, &BufferDamage::inside},
        StrayWrite{"TransmitPastItsLength", kOrvTransmit, kLength + 2, kLength,
                   &BufferDamage::after},
        StrayWrite{"TransmitGuardBefore", kOrvTransmit, -static_cast<int64_t>(kGuard), 0,
                   &BufferDamage::before}),
    [](const testing::TestParamInfo<StrayWrite>& info) { return info.param.name; });

// A buffer back with the host must stay as it came back; the next fill says what changed.
TEST(Ledger, WriteWhileTheHostOwnsTheBufferShowsAtTheNextFill) {
    BufferLedger ledger(kGuard);
    const int32_t id = ledger.add(kOrvTransmit, kCapacity);
    ledger.fill(id, 0xEE, kLength);
    ledger.handIn(id);
    ledger.data(id)[0] = 7;
    EXPECT_FALSE(ledger.handBack(id, 1).damage.any());
    ledger.data(id)[0] = 8;
    EXPECT_EQ(ledger.sweep(id).inside, 0);
    EXPECT_EQ(ledger.fill(id, 0xEE, kLength).inside, 0);
    EXPECT_FALSE(ledger.sweep(id).any());
}

// A fresh buffer's room holds a pattern, not zeros: a muted copy that runs on past the length
// shows.
TEST(Ledger, ZerosWrittenPastAFreshBuffersLengthShow) {
    BufferLedger ledger(kGuard);
    const int32_t id = ledger.add(kOrvTransmit, kCapacity);
    ledger.fill(id, 0xEE, kLength);
    ledger.handIn(id);
    std::memset(ledger.data(id), 0, kCapacity);
    EXPECT_EQ(ledger.handBack(id, kLength).damage.after, kLength);
}

// With guards of their own, a write just before a buffer shows at that buffer and not at its
// neighbour, and one just past a buffer's guard still lands in a guard: its neighbour's.
TEST(Ledger, GuardsOfTheirOwnShowAStrayWriteAtTheBufferItStraysFrom) {
    BufferLedger ledger(kGuard, BufferLedger::Layout::OwnGuards);
    const int32_t id = ledger.add(kOrvTransmit, kCapacity, 3);
    for (int32_t b = id; b < id + 3; ++b) {
        ledger.fill(b, 0xEE, kLength);
        ledger.handIn(b);
    }
    ledger.data(id + 1)[-1] ^= 0x5A;
    ledger.data(id + 1)[kCapacity + kGuard] ^= 0x5A;
    EXPECT_FALSE(ledger.handBack(id, kLength).damage.any());
    const BufferDamage middle = ledger.handBack(id + 1, kLength).damage;
    EXPECT_EQ(middle.before, -1);
    EXPECT_EQ(middle.after, BufferDamage::kIntact);
    EXPECT_EQ(ledger.handBack(id + 2, kLength).damage.first(), -static_cast<int64_t>(kGuard));
}

TEST(Ledger, BuffersAreFoundByTheirStartOnlyAndTheGuardsOfTheKindsDiffer) {
    BufferLedger ledger(kGuard);
    const int32_t rx = ledger.add(kOrvReceive, kCapacity, 2);
    const int32_t tx = ledger.add(kOrvTransmit, kCapacity, 2);
    EXPECT_EQ(rx, 0);
    EXPECT_EQ(tx, 2);
    EXPECT_EQ(ledger.find(ledger.data(3)), 3);
    EXPECT_EQ(ledger.find(ledger.data(3) + 1), BufferLedger::kNoBuffer);
    for (int64_t o = -static_cast<int64_t>(kGuard); o < 0; ++o) {
        const uint8_t a = ledger.data(rx)[o];
        const uint8_t b = ledger.data(tx)[o];
        EXPECT_NE(a, b) << o;
        EXPECT_NE(a, 0);
        EXPECT_NE(b, 0xEE);
    }
}

// Buffers a module kept when it was unloaded are the host's again, and a next run finds no
// damage of an earlier one: in a buffer the module held or in one the host owned.
TEST(Ledger, ReclaimGivesEveryBufferBackBetweenFreshGuards) {
    BufferLedger ledger(kGuard);
    const int32_t id = ledger.add(kOrvReceive, kCapacity, 3);
    ledger.fill(id, 1, 4);
    ledger.handIn(id);
    ledger.fill(id + 1, 2, 4);
    ledger.handIn(id + 1);
    ledger.data(id + 1)[-1] ^= 0x5A;
    ledger.data(id + 2)[kCapacity] ^= 0x5A;
    ledger.reclaimAll();
    EXPECT_EQ(ledger.heldCount(kOrvReceive), 0u);
    for (int32_t b = id; b < id + 3; ++b) {
        EXPECT_FALSE(ledger.held(b)) << b;
        EXPECT_FALSE(ledger.sweep(b).any()) << b;
        EXPECT_FALSE(ledger.fill(b, 3, 4).any()) << b;
    }
}

}  // namespace
