// POSIX side of the platform layer: the shared object's own path, and a constructor as
// the load hook.
#include <dlfcn.h>

#include <cstring>

#include "module/file_stem.h"
#include "module/platform.h"

namespace orv {

namespace {

// Longest module path taken, as on the host's system.
constexpr size_t kMaxPath = 260;

__attribute__((constructor)) void loadHook() { onModuleLoad(); }

}  // namespace

bool moduleFileStem(char* name, size_t size) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadHook), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    if (std::memchr(info.dli_fname, '\0', kMaxPath) == nullptr) return false;
    return copyFileStem(info.dli_fname, "/", name, size);
}

}  // namespace orv
