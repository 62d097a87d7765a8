/*
 * Grows the ring's storage by doubling, so that capacity stays a power of two and masking can wrap
 * indexes.
 */
#include "relay/block_queue.h"

#include <new>

namespace orv {

namespace {
constexpr size_t kInitialCapacity = 16;
}

VBlockQueue::~VBlockQueue() { ::operator delete(slots_); }

bool VBlockQueue::grow() noexcept {
    const size_t newCapacity = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
    if (newCapacity < capacity_ || newCapacity > SIZE_MAX / sizeof(StreamBlock)) return false;
    auto* fresh =
        static_cast<StreamBlock*>(::operator new(newCapacity * sizeof(StreamBlock), std::nothrow));
    if (fresh == nullptr) return false;
    // Unrolls the ring from its oldest element: with 16 slots and head_ 5, fresh[11] comes from
    // slots_[0].
    for (size_t i = 0; i < count_; ++i) fresh[i] = slots_[(head_ + i) & (capacity_ - 1)];
    ::operator delete(slots_);
    slots_ = fresh;
    capacity_ = newCapacity;
    head_ = 0;
    return true;
}

}  // namespace orv
