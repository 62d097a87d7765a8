#include "host/module_library.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace standin {

namespace {

std::string directoryOf(const std::string& file) {
    const auto slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

#if defined(_WIN32)
std::string lastError() {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, text, sizeof text, nullptr);
    std::string reason(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return reason.empty() ? "error " + std::to_string(GetLastError()) : reason;
}
#endif

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& path) : path_(path) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) throw std::runtime_error("cannot load module " + path + ": " + lastError());
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error("cannot load module " + path + ": " +
                                 (reason != nullptr ? reason : "unknown error"));
    }
#endif
}

ModuleLibrary::~ModuleLibrary() {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void* ModuleLibrary::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

void* ModuleLibrary::requireSymbol(const char* name) const {
    void* address = symbol(name);
    if (address == nullptr) {
        throw std::runtime_error("module " + path_ + " lacks the export " + name);
    }
    return address;
}

RegisterOrvFn ModuleLibrary::registerOrv() const {
    return reinterpret_cast<RegisterOrvFn>(requireSymbol("RegisterORVDLL"));
}

RegisterAtFn ModuleLibrary::registerAt() const {
    return reinterpret_cast<RegisterAtFn>(requireSymbol("RegisterATDLL"));
}

MuteFn ModuleLibrary::muteExport() const {
    return reinterpret_cast<MuteFn>(requireSymbol("OrvaneRx2TxMute"));
}

VolumeFn ModuleLibrary::volumeExport() const {
    return reinterpret_cast<VolumeFn>(requireSymbol("Orvanerx2TxSetVolume"));
}

const TarqFunctionEntry* ModuleLibrary::functionTable() const {
    return *static_cast<const TarqFunctionEntry* const*>(requireSymbol("tarqDllTableAsync"));
}

const char* ModuleLibrary::fileExtension() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

std::string ModuleLibrary::defaultPath() {
#if defined(_WIN32)
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return directoryOf(self) + "\\OrvaneRx2Tx" + fileExtension();
#else
    char self[PATH_MAX] = "";
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = length > 0 ? std::string(self, static_cast<size_t>(length)) : ".";
    return directoryOf(exe) + "/OrvaneRx2Tx" + fileExtension();
#endif
}

}  // namespace standin
