// Loading the module by file path, as the host does, finding its exports by name and its
// script functions through its function table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/orv_api.h"
#include "interfaces/tarq_api.h"
#include "interfaces/tarq_function_list.h"
#include "interfaces/tarq_functions.h"

namespace standin {

// The exports' types, taken from the module's own declarations.
using RegisterOrvFn = decltype(&RegisterORVDLL);
using RegisterAtFn = decltype(&RegisterATDLL);
using MuteFn = decltype(&OrvaneRx2TxMute);
using VolumeFn = decltype(&Orvanerx2TxSetVolume);

// The two script control functions the tools call, as the list of script functions has them.
inline constexpr const TarqScriptFunction& kMuteFunction =
    *findTarqScriptFunction("OrvaneRx2TxMute");
inline constexpr const TarqScriptFunction& kVolumeFunction =
    *findTarqScriptFunction("Orvanerx2TxSetVolume");

// The names the host looks the exports up by.
namespace export_name {
constexpr const char kRegisterOrv[] = "RegisterORVDLL";
constexpr const char kRegisterAt[] = "RegisterATDLL";
constexpr const char* kMute = kMuteFunction.exportName;
// The volume function's export has a lower-case "rx"; its table row does not.
constexpr const char* kVolume = kVolumeFunction.exportName;
constexpr const char kFunctionTable[] = "tarqDllTableAsync";
}  // namespace export_name

// The names the scripts call the two functions by, as the function table lists them.
namespace script_name {
constexpr const char* kMute = kMuteFunction.name;
constexpr const char* kVolume = kVolumeFunction.name;
}  // namespace script_name

// The text of a field `width` bytes wide that ends at its first zero byte or fills the
// field without one.
std::string fieldText(const char* field, size_t width);

// The script functions the host found in the function table; null where the table lists none.
struct ScriptFunctions {
    // The address of each function of the list, in the list's order.
    std::array<const void*, kTarqScriptFunctionCount> addresses{};
    MuteFn mute = nullptr;
    VolumeFn volume = nullptr;

    // The listed function exported as `exportName`, as a pointer of type Fn; null where the
    // table lists none or the list has no such function.
    template <class Fn>
    Fn find(std::string_view exportName) const {
        const TarqScriptFunction* listed = findTarqScriptFunction(exportName);
        if (listed == nullptr) return nullptr;
        const void* address = addresses[static_cast<size_t>(listed - kTarqScriptFunctions)];
        return reinterpret_cast<Fn>(const_cast<void*>(address));
    }
};

// A loaded module. Loading fails with std::runtime_error naming the file and the reason;
// destruction unloads it, which runs the module's teardown.
class ModuleLibrary {
public:
    // `path` is taken as a file path at any length, never searched for along the system's
    // library path; on Windows it is UTF-8, as are path() and defaultPath().
    explicit ModuleLibrary(const std::string& path);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // The exported symbol `name`, or null when the module lacks it.
    void* symbol(const char* name) const;
    // Like symbol(), but a missing export fails with std::runtime_error.
    void* requireSymbol(const char* name) const;

    RegisterOrvFn registerOrv() const;
    RegisterAtFn registerAt() const;
    // The function table that the exported pointer tarqDllTableAsync holds.
    const TarqFunctionEntry* functionTable() const;
    // Walks the function table as the host does, once per loaded module: the version row,
    // then named rows up to the all-zero row, each function of the list of script functions
    // taken from the row of its name. Fails with std::runtime_error, one line naming the
    // module, when the table is null, lacks its version row or ends, or lists a function of
    // the list with other parameters than the list's.
    const ScriptFunctions& scriptFunctions() const;

    const std::string& path() const { return path_; }

    // The module programs load when given no path: the one built beside the running
    // executable (OrvaneRx2Tx.dll or OrvaneRx2Tx.so), or the one set by useDefaultPath().
    static std::string defaultPath();
    // Makes `path` the default module of this program, e.g. from a test's command line.
    static void useDefaultPath(const std::string& path);
    // The module's file name extension on this platform, with its dot.
    static const char* fileExtension();

private:
    std::string path_;
    void* handle_ = nullptr;
    mutable std::optional<ScriptFunctions> scriptFunctions_;
};

}  // namespace standin
