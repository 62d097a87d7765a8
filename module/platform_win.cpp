// Windows side of the platform layer: the module's path from the loader, and DllMain as
// the load hook.
#include <windows.h>

#include "module/file_stem.h"
#include "module/platform.h"

namespace orv {

namespace {
HINSTANCE moduleInstance = nullptr;
}

bool moduleFileStem(char* name, size_t size) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(moduleInstance, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut.
    if (length == 0 || length >= MAX_PATH) return false;
    return copyFileStem(path, "\\/:", name, size);
}

}  // namespace orv

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        orv::moduleInstance = instance;
        orv::onModuleLoad();
    }
    return TRUE;
}
