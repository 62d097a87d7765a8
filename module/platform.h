// The platform layer: the module's own file and its load hook.
#pragma once

#include <cstddef>

namespace orv {

// Copies the module file's name without directory and extension into `name` (capacity
// `size`, terminator included); false when the path cannot be obtained or the name does
// not fit.
bool moduleFileStem(char* name, size_t size);

// Run once by the platform's load hook when the module is loaded into a process.
void onModuleLoad();

}  // namespace orv
