// Counts the heap allocations of the loaded module. Natively this program replaces the
// global operator new, which the module reaches because the program exports it. The
// Windows module carries its own static C++ runtime, whose operator new calls the C
// runtime's malloc through the module's import table; there the counter takes the place of
// the module's imports of the C runtime's allocating functions.
#pragma once

#include <cstdint>

#include "host/module_library.h"

namespace bench {

// Makes allocationCount() see every heap allocation `module` makes from now on, for as long
// as it stays loaded. Fails with std::runtime_error when it finds no allocating function of
// the module to count.
void countAllocationsOf(const standin::ModuleLibrary& module);

// Allocations counted since the program started: natively those of the whole process
// through any form of operator new, on Windows those of the modules given to
// countAllocationsOf through malloc, calloc, realloc and _strdup.
uint64_t allocationCount();

}  // namespace bench
