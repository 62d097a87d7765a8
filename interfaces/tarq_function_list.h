// The script functions the module offers the host's script language, listed once. The rows
// of the module's function table are made from this list; the check of the module-definition
// file, the check of the DLL's exports and the host stand-in's reading of the table follow it.
// A script function is its line here, its export (declared in tarq_functions.h, named in the
// module-definition file) and its code in the module.
#pragma once

#include <cstddef>
#include <string_view>

#include "interfaces/tarq_functions.h"

// The list, one line per function in the order of the table's rows:
//   FUNCTION(export, name, parameter types, (parameter names), hint)
// `export` is the exported C function, which the row holds the address of; `name` the name
// scripts call it by; one type code per parameter (kTarqTypeInt32, "L", a signed 32-bit
// integer); the parameters' names in parentheses, one per type code; `hint` the description.
// clang-format off
#define ORV_SCRIPT_FUNCTIONS(FUNCTION)                                                             \
    FUNCTION(OrvaneRx2TxMute, "OrvaneRx2TxMute", "LL", ("mute", "channel"),                        \
             "Mute Tx Streaming")                                                                  \
    FUNCTION(Orvanerx2TxSetVolume, "OrvaneRx2TxSetVolume", "L", ("volume"),                        \
             "Set the volume of the streamed TX audio data")
// clang-format on

// A line's parameter names without their parentheses.
#define ORV_SCRIPT_PARAMETER_NAMES(...) __VA_ARGS__

// The category text of every listed function's row.
inline constexpr char kTarqScriptCategory[] = "MOST streaming";

// One function of the list, as the tools read it.
struct TarqScriptFunction {
    const char* name;                        // the name scripts call it by, the row's name
    const char* exportName;                  // the symbol the module exports it under
    const char* paramTypes;                  // one type code per parameter
    const char* paramNames[kTarqMaxParams];  // one name per parameter, null after the last
    const char* hint;                        // the row's description text
};

#define ORV_SCRIPT_FUNCTION_ENTRY(function, name, types, names, hint) \
    {name, #function, types, {ORV_SCRIPT_PARAMETER_NAMES names}, hint},
// The list as data, in the order of the table's rows.
inline constexpr TarqScriptFunction kTarqScriptFunctions[] = {
    ORV_SCRIPT_FUNCTIONS(ORV_SCRIPT_FUNCTION_ENTRY)};
#undef ORV_SCRIPT_FUNCTION_ENTRY

constexpr size_t kTarqScriptFunctionCount =
    sizeof kTarqScriptFunctions / sizeof kTarqScriptFunctions[0];

// The listed function exported as `exportName`; null when the list has none.
constexpr const TarqScriptFunction* findTarqScriptFunction(std::string_view exportName) {
    for (const TarqScriptFunction& function : kTarqScriptFunctions) {
        if (exportName == function.exportName) return &function;
    }
    return nullptr;
}

// Every listed function fits its row: a name with its terminator in the name field, type
// codes the table knows with their terminator in their field, and one name for each of them.
static_assert(
    [] {
        for (const TarqScriptFunction& function : kTarqScriptFunctions) {
            const std::string_view name = function.name;
            const std::string_view types = function.paramTypes;
            if (name.empty() || name.size() >= kTarqNameSize || types.size() >= kTarqMaxParams) {
                return false;
            }
            for (size_t i = 0; i < kTarqMaxParams; ++i) {
                if ((function.paramNames[i] != nullptr) != (i < types.size())) return false;
                if (i < types.size() && types[i] != kTarqTypeInt32) return false;
            }
        }
        return true;
    }(),
    "a listed script function does not fit its table row");
