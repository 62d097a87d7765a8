// The host stand-in: host endpoint objects and script services with the host's operation
// tables, which record every call the module makes back and let a test decide what the
// host answers, and a Host that loads a fresh module and registers them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "host/relay_rules.h"

namespace standin {

// One call the module made into the host.
struct HostEvent {
    enum class Kind { ReturnBlock, WriteMessage, LookupCallback, ReleaseCallback, Invoke };
    explicit HostEvent(Kind kind) : kind(kind) {}
    Kind kind;
    int32_t endpointKind = -1;     // ReturnBlock: the kind of the host endpoint called
    int32_t status = 0;            // ReturnBlock: status; WriteMessage: message kind
    uint8_t* data = nullptr;       // ReturnBlock: the buffer
    uint32_t length = 0;           // ReturnBlock: the length
    std::string text;              // WriteMessage: the line; LookupCallback: the callback's name
    const void* handle = nullptr;  // ReleaseCallback, Invoke: the callback handle
    int32_t paramByte = -1;        // Invoke: the first byte of the parameter block
    // LookupCallback: the parameter count, the two descriptor arrays up to their first 0
    // (at most their 10 bytes), and the size given for the error text.
    int32_t paramCount = -1;
    std::string paramTypes;
    std::string paramFlags;
    int32_t errorTextSize = -1;
};

// Every call into the host in the order the module made them, while recording is on.
class CallLog {
public:
    bool recording = true;
    std::vector<HostEvent> events;
    // Sees every event as it happens, whether recording is on or not.
    std::function<void(const HostEvent&)> observer;

    void add(HostEvent event) {
        if (observer) observer(event);
        if (recording) events.push_back(std::move(event));
    }
    // False when an event would go nowhere, so that a host can skip building it.
    bool wanted() const { return recording || observer; }
    void clear() { events.clear(); }
    // The events of one kind, in order.
    std::vector<HostEvent> of(HostEvent::Kind kind) const;
    // The ReturnBlock events of one endpoint kind, in order.
    std::vector<HostEvent> returnsOf(int32_t endpointKind) const;
    // The lines written with WriteMessage, in order.
    std::vector<std::string> messages() const;
};

// The host's stream endpoint (IOrvHost), answering as its fields say.
class HostEndpoint final : public IOrvHost {
public:
    HostEndpoint(CallLog& log, int32_t kind) : kind(kind), log_(log) {}

    int32_t versionMajor = 1;
    int32_t versionMinor = 2;
    bool writesVersion = true;  // false: GetVersion leaves the values as they are
    int32_t kind;
    int32_t kindResult = 0;  // result of GetKind
    bool writesKind = true;  // false: GetKind leaves the value as it is
    // Called after each ReturnBlock is recorded, for hosts that act from inside it.
    std::function<void(uint8_t* data, uint32_t length)> onReturn;
    // Called once GetVersion or GetKind has written its answer, for hosts that call into
    // the module from inside a registration.
    std::function<void()> onGetVersion;
    std::function<void()> onGetKind;

    int32_t ORV_CALL GetVersion(int32_t* major, int32_t* minor) override;
    int32_t ORV_CALL ReturnBlock(int32_t status, uint8_t* data, uint32_t length) override;
    int32_t ORV_CALL UnusedSlot2() override { return 0; }
    int32_t ORV_CALL GetKind(int32_t* kindOut) override;

private:
    CallLog& log_;
};

// A bound script callback's handle (ITarqCallback).
class HostCallback final : public ITarqCallback {
public:
    explicit HostCallback(CallLog& log) : log_(log) {}

    // Called after each Invoke is recorded, for hosts whose scripts act from inside it.
    std::function<void()> onInvoke;

    int32_t ORV_CALL UnusedSlot0() override { return 0; }
    int32_t ORV_CALL UnusedSlot1() override { return 0; }
    int32_t ORV_CALL UnusedSlot2() override { return 0; }
    int32_t ORV_CALL UnusedSlot3() override { return 0; }
    int32_t ORV_CALL Invoke(const void* params) override;

private:
    CallLog& log_;
};

// The host's script services (ITarqHost). LookupCallback answers lookupResult; on 0 it
// hands out `callback` (or null with givesNullHandle, or what issueHandle gives), on 10 it
// writes lookupReason.
class ScriptServices final : public ITarqHost {
public:
    explicit ScriptServices(CallLog& log) : callback(log), log_(log) {}

    HostCallback callback;
    int32_t lookupResult = 0;
    bool givesNullHandle = false;
    bool writesReason = true;      // false: result 10 leaves the error text as the module gave it
    std::string lookupReason;      // written into the error text on result 10
    bool reasonTerminated = true;  // false: fills all of the error text without a terminator
    // When set, each lookup answered 0 with a handle hands out what this gives, so that a
    // host can give out a handle of its own for every lookup.
    std::function<ITarqCallback*()> issueHandle;
    // When set, a lookup that fails writes it into the handle all the same.
    ITarqCallback* handleOnFailure = nullptr;
    // Called once each call is recorded (a lookup's answer written), for hosts that call
    // back into the module from inside their script services; a lookup still returns the
    // result it wrote its answer for.
    std::function<void()> onLookup;
    std::function<void()> onRelease;
    std::function<void()> onWriteMessage;

    int32_t ORV_CALL UnusedSlot0() override { return 0; }
    int32_t ORV_CALL LookupCallback(ITarqCallback** handle, const char* name, int32_t paramCount,
                                    const char* paramTypes, const char* paramFlags, char* errorText,
                                    int32_t errorTextSize) override;
    int32_t ORV_CALL ReleaseCallback(ITarqCallback* handle) override;
    int32_t ORV_CALL WriteMessage(int32_t kind, const char* text) override;

private:
    CallLog& log_;
};

// A host with a freshly loaded module: its two endpoint objects, its script services and
// the call log. Nothing is registered until a test says so; unloading runs the module's
// teardown and leaves the host objects alive, so that a call during unload is recorded.
class Host {
public:
    explicit Host(const std::string& modulePath = ModuleLibrary::defaultPath());

    CallLog log;
    HostEndpoint rxHost{log, kOrvReceive};
    HostEndpoint txHost{log, kOrvTransmit};
    ScriptServices script{log};
    IOrvApi* rx = nullptr;
    IOrvApi* tx = nullptr;

    ModuleLibrary& module() { return *module_; }
    void unload() { module_.reset(); }

    // RegisterATDLL with the script services; its result.
    int32_t registerScript();
    // RegisterORVDLL for both endpoints; fails with std::runtime_error if one is refused.
    void registerEndpoints();
    // Registers both endpoints, opens both with `channels` and `latency` and starts both;
    // fails with std::runtime_error if a step is refused. The script services stay as
    // they are.
    void openStreams(int32_t channels = relay_rules::kSampleChannels,
                     uint32_t latency = relay_rules::kMaxLatency);
    // Registers the script services, then openStreams().
    void startStreams(int32_t channels = relay_rules::kSampleChannels,
                      uint32_t latency = relay_rules::kMaxLatency);
    // The script functions as the module's function table lists them.
    void mute(int32_t mute, int32_t channel);
    void setVolume(int32_t volume);

private:
    std::unique_ptr<ModuleLibrary> module_;
};

}  // namespace standin
