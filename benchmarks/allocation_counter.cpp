#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>
#endif

namespace {

// Only ever grows: frees do not lower it and nothing resets it, so the cost of a stretch of work
// is the difference of two readings. It is constant-initialised, hence ready even for allocations
// made by static constructors.
std::atomic<uint64_t> allocations{0};

// The atomic add loses no count between threads. Relaxed order is enough because no other data is
// published through the counter.
void countOne() { allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

#if defined(_WIN32)

namespace {

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using StrdupFn = char*(__cdecl*)(const char*);

// The C runtime's own functions, as the module's import table held them.
MallocFn runtimeMalloc = nullptr;
CallocFn runtimeCalloc = nullptr;
ReallocFn runtimeRealloc = nullptr;
StrdupFn runtimeStrdup = nullptr;

// Counts the call before forwarding it, so a request that fails is counted too. runtimeMalloc is
// null until redirect fills it, which is why the wrapper is reachable only through an entry
// redirect has written.
void* __cdecl countedMalloc(size_t size) {
    countOne();
    return runtimeMalloc(size);
}

void* __cdecl countedCalloc(size_t count, size_t size) {
    countOne();
    return runtimeCalloc(count, size);
}

// Each call counts as one allocation, even when the block is resized in place.
void* __cdecl countedRealloc(void* memory, size_t size) {
    countOne();
    return runtimeRealloc(memory, size);
}

// _strdup allocates inside the C runtime, out of reach of the module's own import of malloc, so
// without this wrapper its allocation would be missed.
char* __cdecl countedStrdup(const char* text) {
    countOne();
    return runtimeStrdup(text);
}

// An allocating function of the C runtime, the counter that takes its place and where the
// original is kept.
struct CountedImport {
    const char* name;
    void* counted;
    // Address of the matching runtime pointer above. redirect stores the imported function there,
    // and countAllocationsOf compares it to recognise malloc.
    void** original;
};

const CountedImport kCountedImports[] = {
    {"malloc", reinterpret_cast<void*>(countedMalloc), reinterpret_cast<void**>(&runtimeMalloc)},
    {"calloc", reinterpret_cast<void*>(countedCalloc), reinterpret_cast<void**>(&runtimeCalloc)},
    {"realloc", reinterpret_cast<void*>(countedRealloc), reinterpret_cast<void**>(&runtimeRealloc)},
    {"_strdup", reinterpret_cast<void*>(countedStrdup), reinterpret_cast<void**>(&runtimeStrdup)},
};

// The DLLs a module's C runtime imports come from.
bool isCRuntime(const char* dll) {
    std::string name(dll);
    // Windows ignores case in DLL names, so the comparison does too. The cast to unsigned char is
    // needed because std::tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rfind with position 0 tests for a prefix, so "api-ms-win-crt-heap-l1-1-0.dll" matches
    // whatever version ends the name.
    return name == "msvcrt.dll" || name == "ucrtbase.dll" ||
           name.rfind("api-ms-win-crt-heap-", 0) == 0;
}

// Puts `import`'s counter into the import address table entry `entry`.
void redirect(IMAGE_THUNK_DATA* entry, const CountedImport& import) {
    auto* function = reinterpret_cast<void**>(&entry->u1.Function);
    // An entry already redirected is left alone. Going on would save the counter as its own
    // original, and the wrapper would then call itself without end.
    if (*function == import.counted) return;
    DWORD protection = 0;
    // The import table is commonly read-only once the module is loaded, so the page is made
    // writable for the swap. The original has to be saved before the entry is overwritten, or it
    // would be lost.
    if (!VirtualProtect(function, sizeof *function, PAGE_READWRITE, &protection)) {
        throw std::runtime_error(std::string("cannot write the module's import of ") + import.name);
    }
    *import.original = *function;
    *function = import.counted;
    // Restores the former protection. The call needs somewhere to write the protection it
    // replaces, and the variable can serve for both since its value is passed by copy.
    VirtualProtect(function, sizeof *function, protection, &protection);
}

}  // namespace

namespace bench {

void countAllocationsOf(const standin::ModuleLibrary& module) {
    HMODULE handle = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(module.requireSymbol(standin::export_name::kRegisterOrv)),
            &handle)) {
        throw std::runtime_error("cannot find the loaded module " + module.path());
    }
    auto* base = reinterpret_cast<uint8_t*>(handle);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool mallocCounted = false;
    if (imports.VirtualAddress != 0) {
        for (auto* dll =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             dll->Name != 0; ++dll) {
            // Without the table of names the bound entries cannot be told apart.
            if (!isCRuntime(reinterpret_cast<const char*>(base + dll->Name)) ||
                dll->OriginalFirstThunk == 0) {
                continue;
            }
            const auto* names =
                reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
            auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++entries) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                const char* name = reinterpret_cast<const char*>(byName->Name);
                for (const CountedImport& import : kCountedImports) {
                    if (std::strcmp(name, import.name) != 0) continue;
                    redirect(entries, import);
                    if (import.original == reinterpret_cast<void**>(&runtimeMalloc))
                        mallocCounted = true;
                }
            }
        }
    }
    if (!mallocCounted) {
        throw std::runtime_error(
            "module " + module.path() +
            " imports no malloc from the C runtime: its allocations cannot be counted");
    }
}

uint64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace bench

#else

namespace {

void* allocate(std::size_t size) noexcept {
    countOne();
    // malloc(0) may return null, which the callers would take for exhaustion, so an empty request
    // asks for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    countOne();
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc classically requires:
    // size 20 with alignment 16 gives 35 / 16 * 16 = 32. Size 0 stays 0 and is replaced by one
    // alignment unit below.
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void* allocateOrThrow(std::size_t size) {
    void* memory = allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* memory = allocateAligned(size, alignment);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

namespace bench {

// The module reaches the operator new below, which counts every allocation already.
void countAllocationsOf(const standin::ModuleLibrary&) {}

uint64_t allocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace bench

// Each form of new goes through exactly one of the helpers above, so it counts once. The nothrow
// forms skip the OrThrow helpers and hand a null straight to the caller.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

// Memory from malloc and from aligned_alloc is released alike by free, so the size and alignment
// arguments can be ignored in every form. Deleting null does nothing, as free(nullptr) does
// nothing.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}

#endif
