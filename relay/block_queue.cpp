#include "relay/block_queue.h"

#include <new>

namespace {
constexpr size_t kInitialCapacity = 16;
}

BlockQueue::~BlockQueue() { releaseStorage(); }

void BlockQueue::popFront() noexcept {
    if (count_ == 0) return;
    head_ = (head_ + 1) & (capacity_ - 1);
    --count_;
}

bool BlockQueue::removeElement(const StreamBlock* element) noexcept {
    for (size_t i = 0; i < count_; ++i) {
        if (&at(i) != element) continue;
        for (size_t j = i; j > 0; --j) at(j) = at(j - 1);
        popFront();
        return true;
    }
    return false;
}

void BlockQueue::releaseStorage() noexcept {
    ::operator delete(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    head_ = 0;
    count_ = 0;
}

bool BlockQueue::grow() noexcept {
    const size_t newCapacity = capacity_ == 0 ? kInitialCapacity : capacity_ * 2;
    if (newCapacity < capacity_ || newCapacity > SIZE_MAX / sizeof(StreamBlock)) return false;
    auto* fresh = static_cast<StreamBlock*>(
        ::operator new(newCapacity * sizeof(StreamBlock), std::nothrow));
    if (fresh == nullptr) return false;
    for (size_t i = 0; i < count_; ++i) fresh[i] = at(i);
    ::operator delete(slots_);
    slots_ = fresh;
    capacity_ = newCapacity;
    head_ = 0;
    return true;
}
