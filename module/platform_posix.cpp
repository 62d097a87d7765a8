// POSIX side of the platform layer: the shared object's own path, and a constructor as
// the load hook.
#include <dlfcn.h>

#include <cstring>
#include <string_view>

#include "module/file_stem.h"
#include "module/platform.h"

namespace orv {

namespace {

__attribute__((constructor)) void loadHook() { onModuleLoad(); }

// The length of the longest start of `text` within `room` bytes (less than its size) that
// splits no UTF-8 character: the cut moves back from a continuation byte to the first byte
// of its character, which lies at most three bytes before it.
size_t wholeCharacters(std::string_view text, size_t room) {
    for (size_t end = room; end + 3 >= room; --end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) return end;
        if (end == 0) break;
    }
    return room;
}

}  // namespace

bool moduleFileStem(char* name, size_t size) {
    Dl_info info{};
    if (size == 0 || dladdr(reinterpret_cast<void*>(&loadHook), &info) == 0 ||
        info.dli_fname == nullptr) {
        return false;
    }
    const std::string_view stem = fileStem<char>(info.dli_fname, "/");
    size_t length = stem.size();
    if (length + 1 > size) length = wholeCharacters(stem, size - 1);
    std::memcpy(name, stem.data(), length);
    name[length] = '\0';
    return true;
}

}  // namespace orv
