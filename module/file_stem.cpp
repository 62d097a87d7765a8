/*
 * Cuts a path to its bare file name, writing `name` only once the result is known to fit.
 */
#include "module/file_stem.h"

#include <cstring>

namespace orv {

bool copyFileStem(const char* path, const char* separators, char* name, size_t size) {
    const char* file = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (std::strchr(separators, *p) != nullptr) file = p + 1;
    }
    const char* dot = std::strrchr(file, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - file) : std::strlen(file);
    // Counts the terminator: "relay.dll" gives length 5 and needs size 6.
    if (length + 1 > size) return false;
    std::memcpy(name, file, length);
    name[length] = '\0';
    return true;
}

}  // namespace orv
