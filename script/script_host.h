// The module's link to the host's script services: its name in diagnostic lines, the
// script callbacks it binds, and their release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/tarq_api.h"

// Size of the module name buffer; the name itself holds at most 255 characters.
constexpr size_t kModuleNameSize = 260;
constexpr size_t kModuleNameMaxChars = 255;

// The module's file name without directory and extension; set once when it is loaded.
extern char moduleName[kModuleNameSize];

// Handle of the bound script callback OnMostStartTxStream; null while it is not bound.
extern ITarqCallback* startTxStreamCallback;

// One script callback the module binds.
struct TarqCallbackEntry {
    char name[50];               // the callback's name as the scripts define it
    ITarqCallback** handleSlot;  // receives the bound handle; null ends the table
    int32_t paramCount;
    char paramTypes[10];
    char paramFlags[10];
    bool mandatory;  // the module cannot work without this callback
};

// The callbacks the module binds, ended by a row whose handleSlot is null.
extern const TarqCallbackEntry callbackTable[];

// Fills moduleName from the module's own file name, or with "OrvaneRx2Tx" when the
// name cannot be obtained or does not fit.
void loadModuleName();

// Binds one callback; its handle, or null when the host cannot offer it (writing the
// host's reason, and for a mandatory callback a line saying so).
ITarqCallback* bindCallback(ITarqHost* services, const TarqCallbackEntry* entry);

// Binds every callback of callbackTable; false, with every bound handle released, when a
// mandatory one cannot be bound.
bool bindCallbacks(ITarqHost* services);

// Releases every bound handle through `services` and nulls it; does nothing for null.
void unbindCallbacks(ITarqHost* services);

// Stores the host's script services and binds the callbacks; 0, or 2 when a mandatory
// callback cannot be bound.
int32_t registerScriptServices(ITarqHost* services);
