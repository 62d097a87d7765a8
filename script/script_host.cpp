#include "script/script_host.h"

#include <cstdio>
#include <cstring>

namespace orv {

namespace {

// One script callback the module binds. Each is optional: one the host cannot offer stays
// unbound and the module works on without it. No callback is one the module cannot work
// without, so the table marks none as such and the binding has no way to fail for one: a
// binding that went no further because the host's services threw is RegisterATDLL's one
// failure, 2.
struct TarqCallbackEntry {
    char name[50];               // the callback's name as the scripts define it
    ITarqCallback** handleSlot;  // receives the bound handle; null ends the table
    int32_t paramCount;
    char paramTypes[10];
    char paramFlags[10];
};

// The script side's state, constant-initialised when the module is loaded.
struct ScriptState {
    ITarqHost* scriptHost = nullptr;  // the host's script services; null until registered
    // Handle of the bound script callback OnMostStartTxStream; null while it is not bound.
    // Only ever holds a handle issued by `scriptHost`.
    ITarqCallback* startTxStreamCallback = nullptr;
    // Registrations of script services so far; a binding that sees it change across a call
    // into the host knows that a newer registration was made from inside that call.
    uint32_t registrations = 0;
    // The module file's name without directory and extension; set once when it is loaded.
    char moduleName[kModuleNameMaxBytes + 1] = "";
};

ORV_CONSTINIT ScriptState state;

// The callbacks the module binds, ended by a row whose handleSlot is null.
ORV_CONSTINIT const TarqCallbackEntry callbackTable[] = {
    {"OnMostStartTxStream", &state.startTxStreamCallback, 0, {}, {}},
    {{}, nullptr, 0, {}, {}},
};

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

// Binds one callback; its handle, or null when the host cannot offer it (writing the host's
// reason when it gave one).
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
        std::snprintf(line, sizeof line, "%s: %.*s", state.moduleName, reasonLength, errorText);
        services->WriteMessage(kTarqMessageKind, line);
    }
    return nullptr;
}

// Releases every bound handle through `services`, nulling its variable before the call;
// does nothing for null, and stops once a registration made from inside a release has
// bound the callbacks anew.
void unbindCallbacks(ITarqHost* services) {
    if (services == nullptr) return;
    const uint32_t registration = state.registrations;
    for (const TarqCallbackEntry* row = callbackTable; row->handleSlot != nullptr; ++row) {
        if (state.registrations != registration) return;
        ITarqCallback* const handle = *row->handleSlot;
        if (handle == nullptr) continue;
        *row->handleSlot = nullptr;
        services->ReleaseCallback(handle);
    }
}

// Binds every callback of callbackTable through `services`, leaving unbound those it cannot
// offer. A handle that arrives after a newer registration, made from inside a lookup, has
// taken over is released at once through `services`, and the binding stops there.
void bindCallbacks(ITarqHost* services) {
    const uint32_t registration = state.registrations;
    for (const TarqCallbackEntry* row = callbackTable; row->handleSlot != nullptr; ++row) {
        ITarqCallback* const handle = bindCallback(services, row);
        if (state.registrations != registration) {
            // A registration made from inside the lookup has bound the callbacks anew; this
            // handle is bound nowhere and goes back to the services that issued it.
            if (handle != nullptr) services->ReleaseCallback(handle);
            return;
        }
        *row->handleSlot = handle;
    }
}

}  // namespace

void takeModuleName(const char* fileStem) {
    const void* end =
        fileStem != nullptr ? std::memchr(fileStem, '\0', sizeof state.moduleName) : nullptr;
    if (end != nullptr && fileStem[0] != '\0') {
        std::memcpy(state.moduleName, fileStem, static_cast<const char*>(end) - fileStem + 1);
    } else {
        std::memcpy(state.moduleName, kDefaultModuleName, sizeof kDefaultModuleName);
    }
}

void writeMessage(const char* text) {
    ITarqHost* const services = state.scriptHost;
    if (services == nullptr) return;
    char line[kMessageLineSize];
    std::snprintf(line, sizeof line, "%s: %s", state.moduleName, text);
    services->WriteMessage(kTarqMessageKind, line);
}

void announceTransmitStart() {
    ITarqCallback* const callback = state.startTxStreamCallback;
    if (callback == nullptr) return;
    const uint8_t noParameters[1] = {0};
    callback->Invoke(noParameters);
}

void releaseCallbacks() { unbindCallbacks(state.scriptHost); }

void registerScriptServices(ITarqHost* services) {
    const uint32_t registration = ++state.registrations;
    if (services != nullptr && services == state.scriptHost) {
        // Handles bound through these same services are released before they are looked
        // up again. A registration made from inside a release has taken over: it holds.
        unbindCallbacks(services);
        if (state.registrations != registration) return;
    } else {
        // The host has given the replaced services object up and may have destroyed it:
        // its handles are forgotten, never passed to it or to another object.
        dropCallbacks();
    }
    state.scriptHost = services;
    bindCallbacks(services);
}

}  // namespace orv
