// The module's link to the host's script services: its name in diagnostic lines, the
// script callbacks it binds and their release, and the two calls the relay makes of them:
// a diagnostic line, and the announcement that transmit streaming has started.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/tarq_api.h"

// Size of the module name buffer; the name itself holds at most 255 characters.
constexpr size_t kModuleNameSize = 260;
constexpr size_t kModuleNameMaxChars = 255;

// RegisterATDLL's results: the callbacks are bound, or a mandatory one cannot be.
constexpr int32_t kBindingOk = 0;
constexpr int32_t kBindingFailed = 2;

// The module's file name without directory and extension; set once when it is loaded.
extern char moduleName[kModuleNameSize];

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
// name cannot be obtained, is empty or does not fit.
void loadModuleName();

// Writes one diagnostic line "<module name>: <text>" to the host's output; drops it while
// no script services are registered.
void writeMessage(const char* text);

// Runs the script callback OnMostStartTxStream once, if it is bound.
void announceTransmitStart();

// Binds one callback; its handle, or null when the host cannot offer it (writing the
// host's reason, and for a mandatory callback a line saying so).
ITarqCallback* bindCallback(ITarqHost* services, const TarqCallbackEntry* entry);

// Binds every callback of callbackTable through `services`; false, with every handle it
// bound released, when a mandatory one cannot be bound. A handle that arrives after a
// newer registration, made from inside a lookup, has taken over is released at once
// through `services`, and the binding stops there.
bool bindCallbacks(ITarqHost* services);

// Releases every bound handle through `services`, nulling its variable before the call;
// does nothing for null, and stops once a registration made from inside a release has
// bound the callbacks anew.
void unbindCallbacks(ITarqHost* services);

// Stores the host's script services and binds the callbacks; kBindingOk, or kBindingFailed
// when a mandatory callback cannot be bound. Every handle a services object issues is released exactly
// once, through that object, or stays bound while the module holds that object; handles
// of a services object replaced by another are forgotten without calling the replaced one.
int32_t registerScriptServices(ITarqHost* services);
