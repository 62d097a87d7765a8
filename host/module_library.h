// Loading the module by file path, as the host does, and finding its exports by name.
#pragma once

#include <string>

#include "relay/orv_api.h"
#include "script/function_table.h"
#include "script/tarq_api.h"

namespace standin {

using RegisterOrvFn = IOrvApi*(ORV_CALL*)(IOrvHost*);
using RegisterAtFn = int32_t(ORV_CALL*)(ITarqHost*);
using MuteFn = void(ORV_CALL*)(int32_t mute, int32_t channel);
using VolumeFn = void(ORV_CALL*)(int32_t volume);

// A loaded module. Loading fails with std::runtime_error naming the file and the reason;
// destruction unloads it, which runs the module's teardown.
class ModuleLibrary {
public:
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
    MuteFn muteExport() const;
    VolumeFn volumeExport() const;
    // The function table that the exported pointer tarqDllTableAsync holds.
    const TarqFunctionEntry* functionTable() const;

    const std::string& path() const { return path_; }

    // The module built beside the running executable: OrvaneRx2Tx.dll or OrvaneRx2Tx.so.
    static std::string defaultPath();
    // The module's file name extension on this platform, with its dot.
    static const char* fileExtension();

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace standin
