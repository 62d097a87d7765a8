// The script functions the module offers the host's script language: the function table
// the host reads through the exported pointer tarqDllTableAsync, and the script control
// functions it lists, exported by symbol too. Which functions the table lists, with their
// names, parameters and texts, is the list in tarq_function_list.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/orv_platform.h"

// Width of a row's name field, terminator included, and the most parameters a row describes.
constexpr size_t kTarqNameSize = 50;
constexpr size_t kTarqMaxParams = 10;

// One row of the script function table: 126 bytes with no padding on the 32-bit build.
#pragma pack(push, 1)
struct TarqFunctionEntry {
    char name[kTarqNameSize];                // the name scripts call, zero-filled
    const void* function;                    // the function's address; 1 in the version row
    const char* category;                    // zero-terminated category text
    const char* hint;                        // zero-terminated description text
    int32_t paramCount;                      // parameter count; 0xABCD in the version row
    char paramTypes[kTarqMaxParams];         // one type code per parameter ("L": signed 32-bit)
    char paramFlags[kTarqMaxParams];         // zero in every row
    const char* paramNames[kTarqMaxParams];  // parameter names; null beyond paramCount
};
#pragma pack(pop)

// Marks the table's first row: `function` holds 1 and `paramCount` this number.
constexpr int32_t kTarqTableVersionMark = 0xABCD;
// Type code of a signed 32-bit integer parameter.
constexpr char kTarqTypeInt32 = 'L';

#if ORV_HOST_LAYOUT
static_assert(sizeof(TarqFunctionEntry) == 126, "a function table row is 126 bytes");
static_assert(offsetof(TarqFunctionEntry, function) == 50, "function at offset 50");
static_assert(offsetof(TarqFunctionEntry, category) == 54, "category at offset 54");
static_assert(offsetof(TarqFunctionEntry, hint) == 58, "hint at offset 58");
static_assert(offsetof(TarqFunctionEntry, paramCount) == 62, "paramCount at offset 62");
static_assert(offsetof(TarqFunctionEntry, paramTypes) == 66, "paramTypes at offset 66");
static_assert(offsetof(TarqFunctionEntry, paramFlags) == 76, "paramFlags at offset 76");
static_assert(offsetof(TarqFunctionEntry, paramNames) == 86, "paramNames at offset 86");
#endif

extern "C" {
// Address of the function table: the version row, the script functions, an all-zero row.
ORV_EXPORT extern const TarqFunctionEntry* tarqDllTableAsync;

// Script function: mute 1 switches muting of `channel` on (0 first sample of each frame,
// 1 second sample, 2 the whole stream), any other value off; channels above 2 change nothing.
ORV_EXPORT void ORV_CALL OrvaneRx2TxMute(int32_t mute, int32_t channel);

// Script function: sets the relayed audio's gain to volume percent, 0 to 150;
// other values change nothing. The export's lower-case "rx" is deliberate: it is the name
// hosts look the function up by, while its table row names it OrvaneRx2TxSetVolume.
ORV_EXPORT void ORV_CALL Orvanerx2TxSetVolume(int32_t volume);
}
