// Pieces of up to kSmallPiece bytes, copied or zeroed with a few overlapping moves and no
// loop, in portable C++ (fixed-size copies, which the compiler turns into the widest moves
// of the build's own instruction set): the piece rules move them inline whatever the row, as
// the cost per block of small blocks counts.
#pragma once

#include <cstdint>
#include <cstring>

#include "interfaces/orv_platform.h"

namespace orv {

namespace small_pieces {

template <uint32_t kBytes>
struct Chunk {
    uint8_t bytes[kBytes];
};

template <uint32_t kBytes>
ORV_INLINE Chunk<kBytes> load(const uint8_t* from) {
    Chunk<kBytes> chunk;
    std::memcpy(&chunk, from, kBytes);
    return chunk;
}

template <uint32_t kBytes>
ORV_INLINE void store(uint8_t* to, const Chunk<kBytes>& chunk) {
    std::memcpy(to, &chunk, kBytes);
}

// Copies the bytes [0, kBytes) and [n - kBytes, n) of a piece of kBytes <= n <= 2 * kBytes.
template <uint32_t kBytes>
ORV_INLINE void copyEnds(uint8_t* dst, const uint8_t* src, uint32_t n) {
    const Chunk<kBytes> head = load<kBytes>(src), tail = load<kBytes>(src + n - kBytes);
    store(dst, head);
    store(dst + n - kBytes, tail);
}

template <uint32_t kBytes>
ORV_INLINE void zeroEnds(uint8_t* dst, uint32_t n) {
    const Chunk<kBytes> zero{};
    store(dst, zero);
    store(dst + n - kBytes, zero);
}

}  // namespace small_pieces

// Copies n <= kSmallPiece bytes; `dst` and `src` do not overlap.
ORV_INLINE void copySmall(uint8_t* dst, const uint8_t* src, uint32_t n) {
    using small_pieces::copyEnds;
    using small_pieces::load;
    using small_pieces::store;
    if (n >= 32) {
        // Four 16-byte moves: the first 32 bytes and the last 32.
        const auto a = load<16>(src), b = load<16>(src + 16);
        const auto c = load<16>(src + n - 32), d = load<16>(src + n - 16);
        store(dst, a);
        store(dst + 16, b);
        store(dst + n - 32, c);
        store(dst + n - 16, d);
    } else if (n >= 16) {
        copyEnds<16>(dst, src, n);
    } else if (n >= 8) {
        copyEnds<8>(dst, src, n);
    } else if (n >= 4) {
        copyEnds<4>(dst, src, n);
    } else if (n > 0) {
        const uint8_t first = src[0], middle = src[n / 2], last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
}

// Writes n <= kSmallPiece bytes of 0.
ORV_INLINE void zeroSmall(uint8_t* dst, uint32_t n) {
    using small_pieces::zeroEnds;
    if (n >= 32) {
        zeroEnds<16>(dst, 32);
        zeroEnds<16>(dst + n - 32, 32);
    } else if (n >= 16) {
        zeroEnds<16>(dst, n);
    } else if (n >= 8) {
        zeroEnds<8>(dst, n);
    } else if (n >= 4) {
        zeroEnds<4>(dst, n);
    } else if (n > 0) {
        dst[0] = 0;
        dst[n / 2] = 0;
        dst[n - 1] = 0;
    }
}

}  // namespace orv
