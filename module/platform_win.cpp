// Windows side of the platform layer: the module's path from the loader, and DllMain as
// the load hook.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "module/file_stem.h"
#include "module/platform.h"

namespace orv {

namespace {

HINSTANCE moduleInstance = nullptr;

// The longest path the system has, in UTF-16 units, with its terminator.
constexpr DWORD kLongestPath = 32768;
// The module's own path, asked for once, when the module is loaded.
wchar_t ownPath[kLongestPath];

}  // namespace

bool moduleFileStem(char* name, size_t size) {
    const DWORD length = GetModuleFileNameW(moduleInstance, ownPath, kLongestPath);
    // A length of the whole buffer means the path was cut.
    if (size == 0 || length == 0 || length >= kLongestPath) return false;
    const std::wstring_view stem = fileStem<wchar_t>(std::wstring_view(ownPath, length), L"\\/:");
    // The first `units` of the name, one fewer where the cut would split a surrogate pair.
    const auto whole = [&](size_t units) {
        return units > 0 && units < stem.size() && IS_HIGH_SURROGATE(stem[units - 1]) ? units - 1
                                                                                      : units;
    };
    // The longest start of the name whose text in the ANSI code page fits beside the
    // terminator. Every UTF-16 unit but the second of a pair takes a byte at least, so no
    // start of more than twice the room fits.
    int bytes = 0;
    size_t units = whole(std::min(stem.size(), 2 * (size - 1)));
    for (; units > 0; units = whole(units - 1)) {
        bytes = WideCharToMultiByte(CP_ACP, 0, stem.data(), static_cast<int>(units), nullptr, 0,
                                    nullptr, nullptr);
        if (bytes > 0 && static_cast<size_t>(bytes) < size) break;
    }
    const int written = units > 0
                            ? WideCharToMultiByte(CP_ACP, 0, stem.data(), static_cast<int>(units),
                                                  name, bytes, nullptr, nullptr)
                            : 0;
    name[written] = '\0';
    return true;
}

}  // namespace orv

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        orv::moduleInstance = instance;
        orv::onModuleLoad();
    }
    return TRUE;
}
