#include "script/script_host.h"

#include <cstdio>
#include <cstring>

#include "module/platform.h"
#include "relay/relay_state.h"

char moduleName[kModuleNameSize] = "";

ORV_CONSTINIT const TarqCallbackEntry callbackTable[] = {
    {"OnMostStartTxStream", &relay().startTxStreamCallback, 0, {}, {}, false},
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

// Forgets every bound handle without calling anyone.
void dropCallbacks() {
    for (const TarqCallbackEntry* row = callbackTable; row->handleSlot != nullptr; ++row) {
        *row->handleSlot = nullptr;
    }
}

}  // namespace

void loadModuleName() {
    char stem[kModuleNameSize] = "";
    if (moduleFileStem(stem, kModuleNameMaxChars + 1) && stem[0] != '\0') {
        std::memcpy(moduleName, stem, sizeof stem);
    } else {
        std::memcpy(moduleName, kDefaultModuleName, sizeof kDefaultModuleName);
    }
}

void writeMessage(const char* text) {
    ITarqHost* const services = relay().scriptHost;
    if (services == nullptr) return;
    char line[kMessageLineSize];
    std::snprintf(line, sizeof line, "%s: %s", moduleName, text);
    services->WriteMessage(kTarqMessageKind, line);
}

void announceTransmitStart() {
    ITarqCallback* const callback = relay().startTxStreamCallback;
    if (callback == nullptr) return;
    const uint8_t noParameters[1] = {0};
    callback->Invoke(noParameters);
}

ITarqCallback* bindCallback(ITarqHost* services, const TarqCallbackEntry* entry) {
    if (services == nullptr) return nullptr;
    // Both cleared first: a host that answers without writing them leaves no stray pointer
    // to be invoked later and no stray text to be printed.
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
    VRx2TxRelay& context = relay();
    const uint32_t registration = context.scriptRegistrations;
    for (const TarqCallbackEntry* row = callbackTable; row->handleSlot != nullptr; ++row) {
        ITarqCallback* const handle = bindCallback(services, row);
        if (context.scriptRegistrations != registration) {
            // A registration made from inside the lookup has bound the callbacks anew; this
            // handle is bound nowhere and goes back to the services that issued it.
            if (handle != nullptr) services->ReleaseCallback(handle);
            return true;
        }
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
    VRx2TxRelay& context = relay();
    const uint32_t registration = context.scriptRegistrations;
    for (const TarqCallbackEntry* row = callbackTable; row->handleSlot != nullptr; ++row) {
        if (context.scriptRegistrations != registration) return;
        ITarqCallback* const handle = *row->handleSlot;
        if (handle == nullptr) continue;
        *row->handleSlot = nullptr;
        services->ReleaseCallback(handle);
    }
}

int32_t registerScriptServices(ITarqHost* services) {
    VRx2TxRelay& context = relay();
    const uint32_t registration = ++context.scriptRegistrations;
    if (services != nullptr && services == context.scriptHost) {
        // Handles bound through these same services are released before they are looked
        // up again. A registration made from inside a release has taken over: it holds.
        unbindCallbacks(services);
        if (context.scriptRegistrations != registration) return kBindingOk;
    } else {
        // The host has given the replaced services object up and may have destroyed it:
        // its handles are forgotten, never passed to it or to another object.
        dropCallbacks();
    }
    context.scriptHost = services;
    return bindCallbacks(services) ? kBindingOk : kBindingFailed;
}
