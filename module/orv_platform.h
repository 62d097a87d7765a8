// Calling convention and export markers of the module's binary interface.
// On the 32-bit Windows build every operation and export is __stdcall, as the host
// expects; on the native build the macros expand to nothing (or to plain visibility).
#pragma once

#if defined(_WIN32)
#define ORV_CALL __stdcall
// Exports are named in the module-definition file, so no marker is needed here.
#define ORV_EXPORT
#else
#define ORV_CALL
#define ORV_EXPORT __attribute__((visibility("default")))
#endif

// True where the layouts the host reads must hold byte for byte.
#if defined(_WIN32) && !defined(_WIN64)
#define ORV_HOST_LAYOUT 1
#else
#define ORV_HOST_LAYOUT 0
#endif
