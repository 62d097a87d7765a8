// What the validator drives: the real module (through the host stand-in) or the model of
// what the module must do. Both report every call the module makes into the host as an
// Event to a HostSink, synchronously, so that the host can act from inside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/validator/plan.h"

namespace validator {

// Buffer ids: receive buffers 0 .. kBuffersPerSide-1, transmit buffers after them;
// kNullBuffer for a null pointer.
constexpr int32_t kNullBuffer = -1;
constexpr int32_t kForeignBuffer = -2;  // an address the host never handed in

inline Side sideOfBuffer(int32_t buffer) { return buffer < kBuffersPerSide ? Side::Rx : Side::Tx; }
inline int32_t bufferId(Side side, int index) {
    return side == Side::Rx ? index : kBuffersPerSide + index;
}

struct Event {
    // Version, Kind: the host endpoint's GetVersion and GetKind, which the module calls
    // while it registers the endpoint.
    enum class Type : uint8_t { Return, Invoke, Release, Lookup, Message, Version, Kind, Result };
    Type type = Type::Result;
    // Return, Version, Kind: the host object called. Invoke: the services that gave out
    // the handle invoked (-1 none of them). Release, Lookup, Message: the services called.
    // Result: the OpKind of the call.
    int32_t who = -1;
    int32_t buffer = kNullBuffer;  // Return: the buffer
    uint32_t length = 0;           // Return: the length handed back
    // Result: the call's status. Message: the message kind. Invoke: the parameter byte.
    // Release: the services that gave out the handle released (-1 none of them).
    int32_t value = 0;
    // Lookup: the number of the handle the services gave out, counted from 1 for each
    // services object over the run, 0 for none. Release, Invoke: the handle's number,
    // 0 for one its services never gave out in this run.
    int32_t handle = 0;
    std::string text;            // Message: the line; Lookup: the callback's name
    std::vector<uint8_t> bytes;  // Return of a transmit buffer with data: the bytes to send
};

bool operator==(const Event& a, const Event& b);
std::string describe(const Event& event);

class HostSink {
public:
    // A call the module made into the host; the host may call the module from inside it.
    virtual void hostEvent(Event&& event) = 0;
    // Something the host saw that no module may do.
    virtual void violation(const std::string& what) = 0;

protected:
    ~HostSink() = default;
};

// How each host endpoint object answers GetVersion and GetKind.
struct HostProfile {
    const char* name;
    int32_t kind;
    int32_t major;
    int32_t minor;
    bool writesVersion;
    bool writesKind;
    int32_t kindResult;
};
extern const HostProfile kHostProfiles[kHostObjects];

// The reason the script services give when they answer a lookup with 10.
extern const char kLookupReason[];
// Size of the error text the module hands the lookup.
constexpr size_t kErrorTextSize = 200;

// The host's calls into the module. Each returns the module's status.
class Target {
public:
    virtual ~Target() = default;
    virtual void setSink(HostSink* sink) = 0;

    virtual int32_t registerScript(int32_t services, int32_t answer) = 0;
    // 0 refused, 1 the receive endpoint, 2 the transmit endpoint.
    virtual int32_t registerEndpoint(int32_t hostObject) = 0;
    // Result word: status, then major * 100 + minor in `version`.
    virtual int32_t getVersion(Side side, int32_t& version) = 0;
    virtual int32_t checkKind(Side side, int32_t kind) = 0;
    virtual int32_t reserved(Side side, uint32_t word) = 0;
    virtual int32_t open(Side side, int32_t channels, uint32_t latency) = 0;
    virtual int32_t close(Side side) = 0;
    virtual int32_t start(Side side) = 0;
    virtual int32_t stop(Side side) = 0;
    virtual int32_t shutdown(Side side) = 0;
    // Fills the host's buffer before it is handed in: receive data, or what a transmit
    // buffer holds before the module writes into it.
    virtual void prepare(int32_t buffer, uint32_t length, const uint8_t* content) = 0;
    virtual int32_t putBlock(Side side, int32_t buffer, uint32_t length) = 0;
    virtual void mute(int32_t mute, int32_t channel) = 0;
    virtual void setVolume(int32_t volume) = 0;
};

}  // namespace validator
