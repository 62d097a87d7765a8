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

// Requires an object of static storage to be initialised as a constant when the module is
// loaded: its creation calls nothing, so no code, and no first-use guard, runs for it.
#if defined(__clang__)
#define ORV_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__) && __GNUC__ >= 10
#define ORV_CONSTINIT __constinit
#else
#define ORV_CONSTINIT
#endif

// Asks the compiler to inline a small routine of the per-block path into its callers, or
// to keep a routine out of them, so that a short path is not weighed down by a long one.
#if defined(_MSC_VER) && !defined(__clang__)
#define ORV_INLINE __forceinline
#define ORV_NOINLINE __declspec(noinline)
#else
#define ORV_INLINE __attribute__((always_inline)) inline
#define ORV_NOINLINE __attribute__((noinline))
#endif

// True where the layouts the host reads must hold byte for byte.
#if defined(_WIN32) && !defined(_WIN64)
#define ORV_HOST_LAYOUT 1
#else
#define ORV_HOST_LAYOUT 0
#endif
