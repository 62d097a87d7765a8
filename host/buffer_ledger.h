// The host's buffers as a module sees them: each lies between guard bytes and has a record
// of what it must hold, so that every hand-back and every sweep can tell what the module
// wrote where it must not, and whether each buffer comes back exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/module_library.h"

namespace standin {

// Where a check found bytes that differ from what a buffer must hold: in each part, the
// first such offset from the buffer's start, or kIntact. Offsets below 0 lie in the guard
// before the buffer.
struct BufferDamage {
    static constexpr int64_t kIntact = INT64_MIN;
    int64_t before = kIntact;  // the guard before the buffer
    // A receive buffer: its data. A transmit buffer handed back with data: the bytes past
    // the length handed back, up to the length handed in.
    int64_t inside = kIntact;
    int64_t after = kIntact;  // past the length handed in: the rest of its room, the guard after

    bool any() const { return before != kIntact || inside != kIntact || after != kIntact; }
    // The lowest offset found, or kIntact.
    int64_t first() const;
};

// What one hand-back found.
struct HandBack {
    bool held = false;  // the module held the buffer; false: returned twice, or never handed in
    BufferDamage damage;
};

// Buffers of the host, identified by number (from 0, in the order added), each with room
// for a fixed number of bytes between two guards. Receive and transmit buffers have guard
// patterns that differ at every byte, so that a guard copied from one onto the other shows;
// no guard byte is 0 (a mute) or 0xEE (a fill tools use for bytes not yet written).
// A buffer is the host's until handed in and again once handed back; the ledger records
// what it must hold meanwhile. A check that finds damage reports each part once: the
// guards are written anew and the bytes found are taken as what the buffer holds.
class BufferLedger {
public:
    static constexpr int32_t kNoBuffer = -1;
    // How neighbours in one arena lie. SharedGuards: one guard between two rooms. OwnGuards:
    // a guard of each, so that a stray write within a guard's width of a buffer is always
    // found at that buffer, and one up to twice that width past its room still in a guard.
    enum class Layout : uint8_t { SharedGuards, OwnGuards };

    // Guards of `guardBytes` bytes on each side of every buffer, laid out as `layout` says.
    explicit BufferLedger(uint32_t guardBytes, Layout layout = Layout::SharedGuards);

    // Adds `count` buffers of `kind` (kOrvReceive, kOrvTransmit) with room for `capacity`
    // bytes each, side by side in one arena of their own; returns the number of the first.
    // Their room holds bytes of a fixed pattern until the host fills them.
    int32_t add(int32_t kind, uint32_t capacity, int32_t count = 1);

    int32_t size() const { return static_cast<int32_t>(slots_.size()); }
    uint8_t* data(int32_t id) { return slots_[static_cast<size_t>(id)].data; }
    // The buffer whose data starts at `data`, or kNoBuffer for any other address.
    int32_t find(const uint8_t* data) const;
    int32_t kind(int32_t id) const { return slot(id).kind; }
    uint32_t capacity(int32_t id) const { return slot(id).capacity; }
    // The length the buffer was last filled or handed in with.
    uint32_t length(int32_t id) const { return slot(id).length; }
    bool held(int32_t id) const { return slot(id).held; }
    // Buffers of `kind` the module holds.
    size_t heldCount(int32_t kind) const { return heldCount_[kind == kOrvReceive ? 0 : 1]; }

    // The host puts `length` bytes into a buffer it owns, from `content` (or `length` copies
    // of `value`); the buffer holds them from then on. Returns what the module changed in it
    // since it was handed back.
    BufferDamage fill(int32_t id, const uint8_t* content, uint32_t length);
    BufferDamage fill(int32_t id, uint8_t value, uint32_t length);
    // The buffer goes to the module with the length it was filled with.
    void handIn(int32_t id);
    // The module hands the buffer back with `returned` bytes: checks it (the damage is
    // found also when the module did not hold it) and, when it was held, gives it back to
    // the host holding what it holds now.
    HandBack handBack(int32_t id, uint32_t returned);
    // Checks a buffer where it stands: a held one's guards, a held receive buffer's data and
    // a held transmit buffer past its length; all of a buffer the host owns.
    BufferDamage sweep(int32_t id);
    // Takes every buffer back from the module, as when it is unloaded or set back for a run
    // of its own: each is the host's again, between fresh guards, holding what it holds now.
    // What no check has found yet is forgotten: sweep first where it must show.
    void reclaimAll();

private:
    struct Slot {
        int32_t kind;
        uint32_t capacity;
        uint8_t* data;
        uint8_t* expected;  // what the room must hold (capacity bytes)
        uint32_t length = 0;
        bool held = false;
    };
    const Slot& slot(int32_t id) const { return slots_[static_cast<size_t>(id)]; }
    const uint8_t* guard(int32_t kind) const {
        return kind == kOrvReceive ? rxGuard_.data() : txGuard_.data();
    }
    // The first offset in [from, to) whose byte differs from what the buffer must hold
    // there; `from` may reach into the guard before, `to` into the guard after.
    int64_t firstChange(const Slot& slot, int64_t from, int64_t to) const;
    // Writes the guards anew and takes the room's bytes as what the buffer holds.
    void settle(Slot& slot);

    uint32_t guardBytes_;
    Layout layout_;
    std::vector<uint8_t> rxGuard_;
    std::vector<uint8_t> txGuard_;
    std::vector<std::unique_ptr<uint8_t[]>> arenas_;
    std::vector<Slot> slots_;
    std::unordered_map<const uint8_t*, int32_t> byAddress_;
    size_t heldCount_[2] = {0, 0};
};

}  // namespace standin
