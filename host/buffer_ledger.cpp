/*
 * Keeps buffers in arenas, each room between pattern guards and mirrored by a record of the bytes
 * it must hold, and finds stray writes by comparing memory with that record. A buffer goes through
 * add, fill, handIn and handBack, then can be filled again. The checks go through firstChange,
 * while settle makes the present bytes the new record. Ids index slots_ directly, so they must be
 * numbers that add has given out.
 */
#include "host/buffer_ledger.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace standin {

namespace {

// Fill of a tool's transmit buffers before they are handed in; no guard byte takes it.
constexpr uint8_t kUnwrittenFill = 0xEE;

// Varied bytes, none 0 nor the unwritten fill: below 0x80 for receive buffers, from 0x80 up
// for transmit buffers, so that a module copying from past a receive buffer into past a
// transmit buffer still changes the transmit buffer's guard.
std::vector<uint8_t> guardPattern(uint32_t size, uint8_t high) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x9E3779B9u;
    for (uint8_t& byte : bytes) {
        // Draws again when the low seven bits are 0, which rules out 0x00 and 0x80, or when the
        // byte is 0xEE. The seed is fixed, so equal arguments give equal patterns.
        do {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(((state >> 24) & 0x7F) | high);
        } while ((byte & 0x7F) == 0 || byte == kUnwrittenFill);
    }
    return bytes;
}

// The first index in [0, size) where `a` and `b` differ, or -1; a whole comparison first,
// byte by byte only to find where.
int64_t firstDifference(const uint8_t* a, const uint8_t* b, int64_t size) {
    // A size of 0 or less means an empty range, which firstChange produces for parts outside its
    // bounds. Past this line a difference exists, so the loop below needs no bound.
    if (size <= 0 || std::memcmp(a, b, static_cast<size_t>(size)) == 0) return -1;
    int64_t i = 0;
    while (a[i] == b[i]) ++i;
    return i;
}

}  // namespace

int64_t BufferDamage::first() const {
    // Offsets rise from `before` through `inside` to `after`, so the first one set is the lowest.
    for (int64_t offset : {before, inside, after}) {
        if (offset != kIntact) return offset;
    }
    return kIntact;
}

BufferLedger::BufferLedger(uint32_t guardBytes, Layout layout)
    : guardBytes_(guardBytes),
      layout_(layout),
      rxGuard_(guardPattern(guardBytes, 0x00)),
      txGuard_(guardPattern(guardBytes, 0x80)) {}

int32_t BufferLedger::add(int32_t kind, uint32_t capacity, int32_t count) {
    if (count < 1) throw std::invalid_argument("BufferLedger::add of no buffers");
    // Each buffer's room and its expected bytes. Shared guards: one guard before every room
    // and one after the last. Own guards: a guard before and one after every room.
    const bool own = layout_ == Layout::OwnGuards;
    // With capacity 100, guards of 16 and count 3, shared guards give a stride of 116 and 364 room
    // bytes, with data at 16, 132 and 248. Own guards give 132 and 396, with data at 16, 148 and
    // 280.
    const size_t stride = static_cast<size_t>(capacity) + guardBytes_ * (own ? 2u : 1u);
    const size_t roomBytes = stride * static_cast<size_t>(count) + (own ? 0u : guardBytes_);
    const size_t total = roomBytes + static_cast<size_t>(capacity) * static_cast<size_t>(count);
    // The array stays where it is when arenas_ grows, so the pointers in slots_ and the keys of
    // byAddress_ remain valid.
    arenas_.push_back(std::make_unique<uint8_t[]>(total));
    uint8_t* arena = arenas_.back().get();
    uint8_t* expected = arena + roomBytes;
    uint64_t state = 0x1234567u + slots_.size();
    for (size_t i = 0; i < static_cast<size_t>(capacity) * static_cast<size_t>(count); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        expected[i] = static_cast<uint8_t>(state >> 56);
    }
    const int32_t first = size();
    for (int32_t i = 0; i < count; ++i) {
        Slot slot{kind, capacity, arena + guardBytes_ + stride * static_cast<size_t>(i),
                  expected + static_cast<size_t>(capacity) * static_cast<size_t>(i)};
        // Must come before settle, which copies the room over the record and would otherwise
        // replace the pattern with the arena's zeros.
        std::memcpy(slot.data, slot.expected, capacity);
        settle(slot);
        byAddress_[slot.data] = first + i;
        slots_.push_back(slot);
    }
    return first;
}

int32_t BufferLedger::find(const uint8_t* data) const {
    const auto found = byAddress_.find(data);
    return found == byAddress_.end() ? kNoBuffer : found->second;
}

int64_t BufferLedger::firstChange(const Slot& slot, int64_t from, int64_t to) const {
    const int64_t capacity = slot.capacity;
    const int64_t guard = guardBytes_;
    const uint8_t* pattern = this->guard(slot.kind);
    // The guard before, the room, the guard after.
    const struct {
        int64_t begin;
        int64_t end;
        const uint8_t* expected;  // at the part's first offset
    } parts[] = {
        {-guard, 0, pattern}, {0, capacity, slot.expected}, {capacity, capacity + guard, pattern}};
    // Clips the range to each part. With capacity 100 and guards of 16, the range 40 to 116 gives
    // the front guard a size of -40, which counts as empty, then compares 40 to 100 with the
    // record and 100 to 116 with the pattern from its start.
    for (const auto& part : parts) {
        const int64_t begin = std::max(from, part.begin);
        const int64_t end = std::min(to, part.end);
        const int64_t found =
            firstDifference(slot.data + begin, part.expected + (begin - part.begin), end - begin);
        if (found >= 0) return begin + found;
    }
    return BufferDamage::kIntact;
}

void BufferLedger::settle(Slot& slot) {
    const uint8_t* pattern = guard(slot.kind);
    std::memcpy(slot.data - guardBytes_, pattern, guardBytes_);
    std::memcpy(slot.data + slot.capacity, pattern, guardBytes_);
    std::memcpy(slot.expected, slot.data, slot.capacity);
}

BufferDamage BufferLedger::fill(int32_t id, const uint8_t* content, uint32_t length) {
    // Sweeps before writing, since the new content would hide what the module changed.
    BufferDamage damage = sweep(id);
    Slot& s = slots_[static_cast<size_t>(id)];
    if (s.held || length > s.capacity)
        throw std::logic_error("BufferLedger::fill of a buffer it cannot take");
    // Accepts the damaged bytes past `length` too, which the copies below don't reach.
    if (damage.any()) settle(s);
    // memcpy must not get a null pointer even for zero bytes, so an empty fill may pass null
    // content.
    if (length != 0) std::memcpy(s.data, content, length);
    std::memcpy(s.expected, s.data, length);
    s.length = length;
    return damage;
}

BufferDamage BufferLedger::fill(int32_t id, uint8_t value, uint32_t length) {
    BufferDamage damage = sweep(id);
    Slot& s = slots_[static_cast<size_t>(id)];
    if (s.held || length > s.capacity)
        throw std::logic_error("BufferLedger::fill of a buffer it cannot take");
    if (damage.any()) settle(s);
    std::memset(s.data, value, length);
    std::memset(s.expected, value, length);
    s.length = length;
    return damage;
}

void BufferLedger::handIn(int32_t id) {
    Slot& s = slots_[static_cast<size_t>(id)];
    if (s.held) throw std::logic_error("BufferLedger::handIn of a buffer the module holds");
    // No bytes are recorded here, so data written into a receive buffer through data() without a
    // fill would later count as changed.
    s.held = true;
    ++heldCount_[s.kind == kOrvReceive ? 0 : 1];
}

HandBack BufferLedger::handBack(int32_t id, uint32_t returned) {
    Slot& s = slots_[static_cast<size_t>(id)];
    const int64_t length = s.length;
    const int64_t end = static_cast<int64_t>(s.capacity) + guardBytes_;
    HandBack result;
    result.held = s.held;
    BufferDamage& damage = result.damage;
    damage.before = firstChange(s, -static_cast<int64_t>(guardBytes_), 0);
    if (s.kind == kOrvReceive) {
        damage.inside = firstChange(s, 0, length);
    } else if (returned != 0 && returned < length) {
        // Handed in with 80 bytes and back with 50, a transmit buffer may differ in 0 to 49 but
        // not in 50 to 79. Handed back with 0, all 80 may differ.
        damage.inside = firstChange(s, returned, length);
    }
    damage.after = firstChange(s, length, end);
    // A buffer that isn't held leaves here, so a second return can't take heldCount_ below zero.
    if (!s.held) return result;
    s.held = false;
    --heldCount_[s.kind == kOrvReceive ? 0 : 1];
    if (damage.any()) {
        settle(s);
    } else if (s.kind == kOrvTransmit) {
        // Intact: only what the module may write can differ.
        std::memcpy(s.expected, s.data, s.length);
    }
    return result;
}

BufferDamage BufferLedger::sweep(int32_t id) {
    const Slot& s = slot(id);
    const int64_t end = static_cast<int64_t>(s.capacity) + guardBytes_;
    BufferDamage damage;
    if (!s.held) {
        // kIntact is INT64_MIN and therefore below 0, so an intact buffer takes the first branch
        // too and merely stores kIntact in `before`.
        const int64_t first = firstChange(s, -static_cast<int64_t>(guardBytes_), end);
        if (first < 0)
            damage.before = first;
        else if (first < s.length)
            damage.inside = first;
        else if (first != BufferDamage::kIntact)
            damage.after = first;
        return damage;
    }
    damage.before = firstChange(s, -static_cast<int64_t>(guardBytes_), 0);
    // A held transmit buffer's first `length` bytes are left out, as the module may be writing
    // them.
    if (s.kind == kOrvReceive) damage.inside = firstChange(s, 0, s.length);
    damage.after = firstChange(s, s.length, end);
    return damage;
}

void BufferLedger::reclaimAll() {
    for (Slot& s : slots_) {
        s.held = false;
        settle(s);
    }
    // Each slot was released without handBack's decrement, so both counts are reset together.
    // Lengths stay as last filled.
    heldCount_[0] = heldCount_[1] = 0;
}

}  // namespace standin
