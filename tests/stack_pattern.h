// A stack filled with a non-zero pattern, for tests of module routines that must not read
// stack memory they did not write: called right before the module from the same frame,
// paintStack() leaves the pattern where the module's locals will lie, so that a byte the
// module forgot to write shows as the pattern instead of a lucky 0.
#pragma once

#include <cstddef>

namespace stack_pattern {

// The byte the stack is filled with; no text the tests send holds it.
constexpr char kByte = 'Z';

// Fills the 64 KiB of stack below the caller's frame with kByte.
#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
    inline void paintStack() {
    char region[64 * 1024];
    // Written through a volatile pointer, so that the stores are not dropped as dead.
    volatile char* bytes = region;
    for (size_t i = 0; i < sizeof region; ++i) bytes[i] = kByte;
}

}  // namespace stack_pattern
