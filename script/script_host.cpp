#include "script/script_host.h"

#include <cstdio>
#include <cstring>

#include "module/platform.h"
#include "relay/relay_state.h"

char moduleName[kModuleNameSize] = "";
ITarqCallback* startTxStreamCallback = nullptr;

const TarqCallbackEntry callbackTable[] = {
    {"OnMostStartTxStream", &startTxStreamCallback, 0, {}, {}, false},
    {{}, nullptr, 0, {}, {}, false},
};

namespace {

const char kDefaultModuleName[] = "OrvaneRx2Tx";

// Size of the error text buffer the host writes a lookup's reason into.
constexpr int32_t kErrorTextSize = 200;
// Size of the line buffer of the binding's own lines.
constexpr size_t kBindLineSize = 400;
// Size of the line buffer of writeMessage.
constexpr size_t kMessageLineSize = 500;

}  // namespace

void loadModuleName() {
    char stem[kModuleNameSize] = "";
    if (moduleFileStem(stem, kModuleNameMaxChars + 1) && stem[0] != '\0') {
        std::memcpy(moduleName, stem, sizeof stem);
    } else {
        std::memcpy(moduleName, kDefaultModuleName, sizeof kDefaultModuleName);
    }
}

void VRx2TxRelay::writeMessage(const char* text) {
    if (scriptHost == nullptr) return;
    char line[kMessageLineSize];
    std::snprintf(line, sizeof line, "%s: %s", moduleName, text);
    scriptHost->WriteMessage(kTarqMessageKind, line);
}

ITarqCallback* bindCallback(ITarqHost* services, const TarqCallbackEntry* entry) {
    if (services == nullptr) return nullptr;
    ITarqCallback* handle = nullptr;
    char errorText[kErrorTextSize] = {};
    const int32_t result =
        services->LookupCallback(&handle, entry->name, entry->paramCount, entry->paramTypes,
                                 entry->paramFlags, errorText, kErrorTextSize);
    if (result == 0 && handle != nullptr) return handle;

    char line[kBindLineSize];
    if (result == kTarqLookupFailedWithReason) {
        // The reason is read no further than its buffer, terminated or not.
        const void* end = std::memchr(errorText, '\0', sizeof errorText);
        const auto reasonLength = static_cast<int>(
            end != nullptr ? static_cast<const char*>(end) - errorText : sizeof errorText);
        std::snprintf(line, sizeof line, "%s: %.*s", moduleName, reasonLength, errorText);
        services->WriteMessage(kTarqMessageKind, line);
    }
    if (entry->mandatory) {
        std::snprintf(line, sizeof line, "%s: Mandatory TARQ callback '%s()' not available",
                      moduleName, entry->name);
        services->WriteMessage(kTarqMessageKind, line);
    }
    return nullptr;
}

bool bindCallbacks(ITarqHost* services) {
    for (const TarqCallbackEntry* row = callbackTable; row->handleSlot != nullptr; ++row) {
        ITarqCallback* const handle = bindCallback(services, row);
        if (handle == nullptr && row->mandatory) {
            unbindCallbacks(services);
            return false;
        }
        *row->handleSlot = handle;
    }
    return true;
}

void unbindCallbacks(ITarqHost* services) {
    if (services == nullptr) return;
    for (const TarqCallbackEntry* row = callbackTable; row->handleSlot != nullptr; ++row) {
        ITarqCallback* const handle = *row->handleSlot;
        if (handle == nullptr) continue;
        *row->handleSlot = nullptr;
        services->ReleaseCallback(handle);
    }
}

int32_t registerScriptServices(ITarqHost* services) {
    VRx2TxRelay& context = relay();
    // Handles bound earlier through these same services are released before they are
    // looked up again; handles of replaced services are never passed to another object.
    if (services != nullptr && services == context.scriptHost) unbindCallbacks(services);
    context.scriptHost = services;
    return bindCallbacks(context.scriptHost) ? 0 : 2;
}
