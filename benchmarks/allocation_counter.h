// Counts the heap allocations of the whole process, the loaded module's included: this
// program replaces the global operator new.
#pragma once

#include <cstdint>

namespace bench {

// Allocations through any form of operator new since the program started.
uint64_t allocationCount();

}  // namespace bench
