// The host's script services as the module calls them. Both are operation tables in
// slot order, each slot taking the object first; slots the module never calls are
// placeholders so that the slots it does call sit where the host puts them.
#pragma once

#include <cstdint>

#include "interfaces/orv_platform.h"

// Lookup result meaning "failed, with a reason in the error text".
constexpr int32_t kTarqLookupFailedWithReason = 10;
// Message kind of every diagnostic line the module writes.
constexpr int32_t kTarqMessageKind = 3;

// Handle of one bound script callback.
struct ITarqCallback {
    virtual int32_t ORV_CALL UnusedSlot0() = 0;  // slot 0: a host operation never called
    virtual int32_t ORV_CALL UnusedSlot1() = 0;  // slot 1: a host operation never called
    virtual int32_t ORV_CALL UnusedSlot2() = 0;  // slot 2: a host operation never called
    virtual int32_t ORV_CALL UnusedSlot3() = 0;  // slot 3: a host operation never called
    // Slot 4: runs the script callback with the given parameter block.
    virtual int32_t ORV_CALL Invoke(const void* params) = 0;

protected:
    ~ITarqCallback() = default;
};

// The host's script services.
struct ITarqHost {
    // Slot 0: a host operation the module never calls.
    virtual int32_t ORV_CALL UnusedSlot0() = 0;
    // Slot 1: binds the script callback `name`; 0 with *handle set on success,
    // 10 with a zero-terminated reason in errorText, any other value without text.
    virtual int32_t ORV_CALL LookupCallback(ITarqCallback** handle, const char* name,
                                            int32_t paramCount, const char* paramTypes,
                                            const char* paramFlags, char* errorText,
                                            int32_t errorTextSize) = 0;
    // Slot 2: releases a handle obtained from LookupCallback.
    virtual int32_t ORV_CALL ReleaseCallback(ITarqCallback* handle) = 0;
    // Slot 3: writes one zero-terminated line of the given kind to the host's output.
    virtual int32_t ORV_CALL WriteMessage(int32_t kind, const char* text) = 0;

protected:
    ~ITarqHost() = default;
};

#if ORV_HOST_LAYOUT
static_assert(sizeof(ITarqCallback) == 4, "ITarqCallback is one pointer to its operation table");
static_assert(sizeof(ITarqHost) == 4, "ITarqHost is one pointer to its operation table");
#endif

extern "C" {
// Takes the host's script services and binds the script callbacks; 0 on success (a
// callback the host cannot offer stays unbound), 2 when the binding failed.
ORV_EXPORT int32_t ORV_CALL RegisterATDLL(ITarqHost* services);
}
