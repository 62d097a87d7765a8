#include "host/module_library.h"

#include <cstring>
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

// Rows read from the function table at most, so that a table without its end row cannot
// lead the walk astray.
constexpr int kMaxTableRows = 64;

// A static inside the function is built on first use, so it is ready even when other static
// initialisers call in. An empty string means that no override is set.
std::string& defaultPathOverride() {
    static std::string path;
    return path;
}

std::string directoryOf(const std::string& file) {
    const auto slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

#if defined(_WIN32)
std::wstring widened(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

std::string narrowed(const wchar_t* wide, size_t length) {
    if (length == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), &utf8[0], size, nullptr,
                        nullptr);
    return utf8;
}

// The system's text for the last error, with the file's name where it has a placeholder.
std::string lastError(const std::string& path) {
    const DWORD code = GetLastError();
    wchar_t text[512] = L"";
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text / sizeof text[0], nullptr);
    std::string reason = narrowed(text, length);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    for (size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1", at)) {
        reason.replace(at, 2, path);
        at += path.size();
    }
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

// The full form of `path`, at any length.
std::wstring fullPath(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length == 0) return path;
        // A result as long as the buffer or longer is the size it needs.
        const bool fits = length < full.size();
        full.resize(length);
        if (fits) return full;
    }
}

// `path` as the loader takes this very file instead of searching for its name. The loader
// appends ".dll" to a file name without an extension unless it ends in a dot. A path as long
// as the system's classic limit or longer gets the prefix that has the loader take it as it
// stands, where it has an extension: with the prefix a trailing dot would stay part of the
// name, so a long path without an extension goes as it is, for systems that take long paths.
std::wstring loaderPath(const std::string& path) {
    std::wstring file = fullPath(widened(path));
    const size_t name = file.find_last_of(L"\\/:");
    if (file.find(L'.', name == std::wstring::npos ? 0 : name + 1) == std::wstring::npos) {
        return file + L'.';
    }
    if (file.size() < MAX_PATH || file.compare(0, 4, L"\\\\?\\") == 0 ||
        file.compare(0, 4, L"\\\\.\\") == 0) {
        return file;
    }
    // A network path \\server\share\... takes the prefix as \\?\UNC\server\share\...
    if (file.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + file.substr(2);
    return L"\\\\?\\" + file;
}

// The path of the running executable.
std::string executablePath() {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
        if (length < self.size()) return narrowed(self.data(), length);
        self.resize(self.size() * 2);
    }
}
#endif

}  // namespace

// The search is bounded by `width`, so a field filled to its last byte is never read beyond, as
// building a string from the bare pointer would do.
std::string fieldText(const char* field, size_t width) {
    const void* end = std::memchr(field, '\0', width);
    return std::string(field, end != nullptr ? static_cast<const char*>(end) : field + width);
}

ModuleLibrary::ModuleLibrary(const std::string& path) : path_(path) {
#if defined(_WIN32)
    handle_ = LoadLibraryExW(loaderPath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load module " + path + ": " + lastError(path));
    }
#else
    // A name without a slash would be searched for along the library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        std::string reason = error != nullptr ? error : "unknown error";
        // The loader names the file first; the message names it once, as it was given.
        if (reason.rfind(file + ": ", 0) == 0) reason.erase(0, file.size() + 2);
        throw std::runtime_error("cannot load module " + path + ": " + reason);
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
    return reinterpret_cast<RegisterOrvFn>(requireSymbol(export_name::kRegisterOrv));
}

RegisterAtFn ModuleLibrary::registerAt() const {
    return reinterpret_cast<RegisterAtFn>(requireSymbol(export_name::kRegisterAt));
}

const TarqFunctionEntry* ModuleLibrary::functionTable() const {
    return *static_cast<const TarqFunctionEntry* const*>(
        requireSymbol(export_name::kFunctionTable));
}

const ScriptFunctions& ModuleLibrary::scriptFunctions() const {
    if (scriptFunctions_) return *scriptFunctions_;
    const TarqFunctionEntry* table = functionTable();
    const std::string module = "module " + path_ + ": ";
    if (table == nullptr)
        throw std::runtime_error(module + export_name::kFunctionTable + " is null");
    if (table[0].function != reinterpret_cast<const void*>(1) ||
        table[0].paramCount != kTarqTableVersionMark) {
        throw std::runtime_error(module + "the script function table has no version row");
    }
    ScriptFunctions found;
    int row = 1;
    for (; row < kMaxTableRows && table[row].name[0] != '\0'; ++row) {
        const TarqFunctionEntry& entry = table[row];
        const std::string name = fieldText(entry.name, sizeof entry.name);
        for (size_t index = 0; index < kTarqScriptFunctionCount; ++index) {
            const TarqScriptFunction& function = kTarqScriptFunctions[index];
            if (name != function.name) continue;
            const std::string types = function.paramTypes;
            const std::string listed = fieldText(entry.paramTypes, sizeof entry.paramTypes);
            if (listed != types || entry.paramCount != static_cast<int32_t>(types.size())) {
                throw std::runtime_error(module + "the script function table lists " + name +
                                         " with parameters '" + listed + "' instead of '" + types +
                                         "'");
            }
            found.addresses[index] = entry.function;
        }
    }
    if (row == kMaxTableRows) {
        throw std::runtime_error(module + "the script function table has no end row within " +
                                 std::to_string(kMaxTableRows) + " rows");
    }
    found.mute = found.find<MuteFn>(export_name::kMute);
    found.volume = found.find<VolumeFn>(export_name::kVolume);
    scriptFunctions_ = found;
    return *scriptFunctions_;
}

const char* ModuleLibrary::fileExtension() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

// An empty path removes the override.
void ModuleLibrary::useDefaultPath(const std::string& path) { defaultPathOverride() = path; }

std::string ModuleLibrary::defaultPath() {
    if (!defaultPathOverride().empty()) return defaultPathOverride();
#if defined(_WIN32)
    return directoryOf(executablePath()) + "\\OrvaneRx2Tx" + fileExtension();
#else
    char self[PATH_MAX] = "";
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = length > 0 ? std::string(self, static_cast<size_t>(length)) : ".";
    return directoryOf(exe) + "/OrvaneRx2Tx" + fileExtension();
#endif
}

}  // namespace standin
