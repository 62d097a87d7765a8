// StreamBlock and the block queue: an ordered sequence of host buffers, appended at the
// back and taken from the front, stored in a ring that grows on demand and never shrinks
// while the module is loaded, so that a queue at its working depth allocates nothing.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace orv {

// One buffer the host has handed over. The module keeps only its address and length.
struct StreamBlock {
    uint8_t* data;    // the host's buffer
    uint32_t length;  // received bytes, buffer size, or filled length
    uint32_t used;    // bytes consumed or filled so far
};

// The block queue. Its storage is released when it is destroyed, at unload.
class VBlockQueue {
public:
    VBlockQueue() = default;
    VBlockQueue(const VBlockQueue&) = delete;
    VBlockQueue& operator=(const VBlockQueue&) = delete;
    ~VBlockQueue();

    // Appends a copy of `block`; false, with the queue unchanged, when storage cannot grow.
    // Inline, so that the caller's fields go straight into the slot.
    bool pushBack(const StreamBlock& block) noexcept {
        if (count_ == capacity_ && !grow()) return false;
        slots_[(head_ + count_) & (capacity_ - 1)] = block;
        ++count_;
        return true;
    }

    bool empty() const noexcept { return count_ == 0; }
    size_t size() const noexcept { return count_; }
    // True when one more element fits without growing the storage.
    bool hasRoom() const noexcept { return count_ < capacity_; }

    // The front element; the queue must not be empty.
    StreamBlock& front() noexcept {
        assert(count_ != 0);
        return slots_[head_];
    }

    // Removes the front element, if any; the others keep their order.
    void popFront() noexcept {
        if (count_ == 0) return;
        head_ = (head_ + 1) & (capacity_ - 1);
        --count_;
    }

private:
    bool grow() noexcept;

    StreamBlock* slots_ = nullptr;
    size_t capacity_ = 0;  // a power of two, or 0
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace orv
