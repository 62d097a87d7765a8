// The stream endpoint interfaces between the host and the module.
// IOrvApi is implemented by the module (one object per stream endpoint) and called by
// the host; IOrvHost is the host's endpoint object, called by the module. Both are
// operation tables in slot order: each slot takes the object and 32-bit words and
// returns a 32-bit status. Words the module never reads are still declared, so that
// the callee removes exactly the words the caller pushed.
#pragma once

#include <cstdint>

#include "interfaces/orv_platform.h"

// Status codes of IOrvApi operations.
enum OrvStatus : int32_t {
    kOrvOk = 0,
    kOrvRefused = 1,        // Open refused the configuration
    kOrvKindMismatch = 11,  // CheckKind: not this endpoint's kind
};

// Endpoint kinds as reported by IOrvHost::GetKind and tested by IOrvApi::CheckKind.
enum OrvKind : int32_t {
    kOrvReceive = 0,
    kOrvTransmit = 1,
};

// The module's stream endpoint, as the host drives it.
struct IOrvApi {
    // Slot 0: stores the interface version 1.2; returns 0.
    virtual int32_t ORV_CALL GetVersion(int32_t* major, int32_t* minor) = 0;
    // Slot 1: 0 if kind is this endpoint's kind, else 11.
    virtual int32_t ORV_CALL CheckKind(int32_t kind) = 0;
    // Slot 2: the host is done with the endpoint for now.
    virtual int32_t ORV_CALL Shutdown() = 0;
    // Slot 3: configures the stream: channel count, an unread word, latency, two unread words.
    virtual int32_t ORV_CALL Open(int32_t channels, uint32_t unused1, uint32_t latency,
                                  uint32_t unused2, uint32_t unused3) = 0;
    // Slot 4: hands every buffer the endpoint holds back to the host.
    virtual int32_t ORV_CALL Close() = 0;
    // Slot 5: the stream starts; four unread words.
    virtual int32_t ORV_CALL Start(uint32_t unused0, uint32_t unused1, uint32_t unused2,
                                   uint32_t unused3) = 0;
    // Slot 6: the stream stops; four unread words.
    virtual int32_t ORV_CALL Stop(uint32_t unused0, uint32_t unused1, uint32_t unused2,
                                  uint32_t unused3) = 0;
    // Slot 7: one buffer from the host: received data (receive) or an empty buffer
    // to fill (transmit), its length in bytes, four unread words.
    virtual int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t length, uint32_t unused0,
                                      uint32_t unused1, uint32_t unused2, uint32_t unused3) = 0;
    // Slot 8: returns 0; the word is not read.
    virtual int32_t ORV_CALL Reserved(uint32_t unused) = 0;

protected:
    ~IOrvApi() = default;
};

// The host's stream endpoint, as the module calls it.
struct IOrvHost {
    // Slot 0: the host stores its interface version.
    virtual int32_t ORV_CALL GetVersion(int32_t* major, int32_t* minor) = 0;
    // Slot 1: takes back a buffer handed to the module's PutBlock; status is always 0,
    // length is the received length (receive) or the bytes to send (transmit, 0 = none).
    virtual int32_t ORV_CALL ReturnBlock(int32_t status, uint8_t* data, uint32_t length) = 0;
    // Slot 2: a host operation the module never calls.
    virtual int32_t ORV_CALL UnusedSlot2() = 0;
    // Slot 3: stores the endpoint's kind (0 receive, 1 transmit); 0 means success.
    virtual int32_t ORV_CALL GetKind(int32_t* kind) = 0;

protected:
    ~IOrvHost() = default;
};

#if ORV_HOST_LAYOUT
static_assert(sizeof(IOrvApi) == 4, "IOrvApi is one pointer to its operation table");
static_assert(sizeof(IOrvHost) == 4, "IOrvHost is one pointer to its operation table");
#endif

extern "C" {
// Registers one host stream endpoint; returns the module's endpoint of the kind the host
// reports, or null when the host is older than interface 1.2 or its kind is unknown.
ORV_EXPORT IOrvApi* ORV_CALL RegisterORVDLL(IOrvHost* endpoint);
}
