// The module's link to the host's script services: its name in diagnostic lines, the script
// callbacks it binds and their release, and the two routines the relay's reports reach: a
// diagnostic line, and the announcement that transmit streaming has started. The services,
// the bound handles and the count of registrations are this side's own state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/tarq_api.h"

namespace orv {

// The longest module name the lines carry, in bytes of the host's encoding: 255 characters
// of a single-byte code page, the longest file name the system has.
constexpr size_t kModuleNameMaxBytes = 255;

// RegisterATDLL's results: the callbacks the host offers are bound, or the binding failed
// (the host's services threw from inside it).
constexpr int32_t kBindingOk = 0;
constexpr int32_t kBindingFailed = 2;

// Takes `fileStem`, the module file's name without directory and extension in the host's
// encoding, as the name that begins every diagnostic line; "OrvaneRx2Tx" when it is null,
// empty or longer than kModuleNameMaxBytes.
void takeModuleName(const char* fileStem);

// Writes one diagnostic line "<module name>: <text>" to the host's output; drops it while
// no script services are registered.
void writeMessage(const char* text);

// Runs the script callback OnMostStartTxStream once, if it is bound.
void announceTransmitStart();

// Releases every bound handle through the registered script services; does nothing while
// none are registered.
void releaseCallbacks();

// Stores the host's script services and binds the callbacks they offer; a callback they
// cannot offer stays unbound. Every handle a services object issues is released exactly
// once, through that object, or stays bound while the module holds that object; handles of a
// services object replaced by another are forgotten without calling the replaced one.
void registerScriptServices(ITarqHost* services);

}  // namespace orv
