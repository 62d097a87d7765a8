// Splitting a path into its file name without directory and extension.
#pragma once

#include <cstddef>

namespace orv {

// Copies the part of `path` after the last of `separators` and before the last '.' of
// that part into `name`; false when it does not fit in `size` bytes with its terminator.
bool copyFileStem(const char* path, const char* separators, char* name, size_t size);

}  // namespace orv
