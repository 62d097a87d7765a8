// The platform layer: the module's own file and its load hook.
#pragma once

#include <cstddef>

namespace orv {

// Copies the module file's name without directory and extension, at any length of its path,
// into `name` (capacity `size`, terminator included), in the encoding of the host's text:
// the process's ANSI code page on Windows, the file name's own bytes elsewhere. A name too
// long for `name` is cut after its last whole character that fits. False when the path
// cannot be obtained.
bool moduleFileStem(char* name, size_t size);

// Run once by the platform's load hook when the module is loaded into a process.
void onModuleLoad();

}  // namespace orv
