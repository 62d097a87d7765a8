/*
 * Answers the module's calls as a scriptable host and drives the module from the host's side.
 * ReturnBlock, Invoke and the script services add an event to the shared call log before their
 * hook runs, so calls nested inside a hook are logged after the call that caused them. Answers
 * come from public fields a test sets beforehand. Streams are brought up in a fixed order: script
 * services, both registrations, both Opens, then both Starts.
 */
#include "host/standin.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace standin {

// Returns copies, so the result stays valid after clear() or further recording.
std::vector<HostEvent> CallLog::of(HostEvent::Kind kind) const {
    std::vector<HostEvent> selected;
    for (const HostEvent& event : events) {
        if (event.kind == kind) selected.push_back(event);
    }
    return selected;
}

std::vector<HostEvent> CallLog::returnsOf(int32_t endpointKind) const {
    std::vector<HostEvent> selected;
    for (const HostEvent& event : events) {
        // The kind test comes first because other events keep endpointKind at -1, which a search
        // for -1 would otherwise match.
        if (event.kind == HostEvent::Kind::ReturnBlock && event.endpointKind == endpointKind) {
            selected.push_back(event);
        }
    }
    return selected;
}

std::vector<std::string> CallLog::messages() const {
    std::vector<std::string> lines;
    for (const HostEvent& event : events) {
        // Lookup events also use text, for the callback's name, so the kind decides what counts as
        // a line.
        if (event.kind == HostEvent::Kind::WriteMessage) lines.push_back(event.text);
    }
    return lines;
}

int32_t HostEndpoint::GetVersion(int32_t* major, int32_t* minor) {
    if (writesVersion) {
        *major = versionMajor;
        *minor = versionMinor;
    }
    if (onGetVersion) onGetVersion();
    return 0;
}

int32_t HostEndpoint::ReturnBlock(int32_t status, uint8_t* data, uint32_t length) {
    // With nothing recording, a host that returns at once, as benchmarks need it.
    if (log_.wanted()) {
        HostEvent event(HostEvent::Kind::ReturnBlock);
        event.endpointKind = kind;
        event.status = status;
        // Only the address is kept. A test that needs the bytes as they were returned must copy
        // them in the observer or in onReturn.
        event.data = data;
        event.length = length;
        log_.add(std::move(event));
    }
    if (onReturn) onReturn(data, length);
    return 0;
}

int32_t HostEndpoint::GetKind(int32_t* kindOut) {
    if (writesKind) *kindOut = kind;
    if (onGetKind) onGetKind();
    // The result does not depend on writesKind, so a test can combine a failure code with a
    // written kind, or success with none.
    return kindResult;
}

int32_t HostCallback::Invoke(const void* params) {
    HostEvent event(HostEvent::Kind::Invoke);
    event.handle = this;
    // A byte gives 0 to 255, which leaves -1 to mean a null block; a non-null block must have at
    // least one readable byte.
    event.paramByte = params != nullptr ? *static_cast<const uint8_t*>(params) : -1;
    log_.add(std::move(event));
    if (onInvoke) onInvoke();
    return 0;
}

int32_t ScriptServices::LookupCallback(ITarqCallback** handle, const char* name, int32_t paramCount,
                                       const char* paramTypes, const char* paramFlags,
                                       char* errorText, int32_t errorTextSize) {
    // The descriptor arrays are 10 bytes wide and need not hold a terminator.
    constexpr size_t kDescriptorWidth = 10;
    HostEvent event(HostEvent::Kind::LookupCallback);
    event.text = name;
    event.paramCount = paramCount;
    event.paramTypes = fieldText(paramTypes, kDescriptorWidth);
    event.paramFlags = fieldText(paramFlags, kDescriptorWidth);
    event.errorTextSize = errorTextSize;
    // The observer runs inside add, before lookupResult is read, so it can still change this
    // lookup's answer; onLookup runs too late for that.
    log_.add(std::move(event));
    // A nested call from inside onLookup may answer later lookups otherwise.
    const int32_t result = lookupResult;
    // On success givesNullHandle wins over issueHandle, which wins over the built-in callback. On
    // failure without handleOnFailure, *handle keeps the caller's value.
    if (result == 0) {
        *handle = givesNullHandle ? nullptr : issueHandle ? issueHandle() : &callback;
    } else if (handleOnFailure != nullptr) {
        *handle = handleOnFailure;
    }
    // The size must be positive before the cast: 0 would make size - 1 wrap around, and a negative
    // size would become a huge one.
    if (result == kTarqLookupFailedWithReason && writesReason && errorTextSize > 0) {
        const auto size = static_cast<size_t>(errorTextSize);
        if (reasonTerminated) {
            // Keeps one byte for the terminator: with size 4, "abcdef" is cut to "abc" and the 0
            // lands at index 3.
            const size_t length = std::min(lookupReason.size(), size - 1);
            std::memcpy(errorText, lookupReason.data(), length);
            errorText[length] = '\0';
        } else {
            for (size_t i = 0; i < size; ++i) {
                // Repeats the reason to fill the whole buffer: "ab" with size 5 gives "ababa". The
                // 'x' case avoids a remainder by zero.
                errorText[i] = lookupReason.empty() ? 'x' : lookupReason[i % lookupReason.size()];
            }
        }
    }
    if (onLookup) onLookup();
    return result;
}

int32_t ScriptServices::ReleaseCallback(ITarqCallback* handle) {
    HostEvent event(HostEvent::Kind::ReleaseCallback);
    event.handle = handle;
    log_.add(std::move(event));
    if (onRelease) onRelease();
    return 0;
}

int32_t ScriptServices::WriteMessage(int32_t kind, const char* text) {
    HostEvent event(HostEvent::Kind::WriteMessage);
    event.status = kind;
    // Copies the line, so the log does not depend on the module's buffer after the call; text must
    // not be null.
    event.text = text;
    log_.add(std::move(event));
    if (onWriteMessage) onWriteMessage();
    return 0;
}

// module_ is the last member declared, so the log and host objects exist before the module loads
// and are destroyed after it.
Host::Host(const std::string& modulePath) : module_(std::make_unique<ModuleLibrary>(modulePath)) {}

int32_t Host::registerScript() { return module_->registerAt()(&script); }

void Host::registerEndpoints() {
    rx = module_->registerOrv()(&rxHost);
    tx = module_->registerOrv()(&txHost);
    // Checked after both registrations, so a refused receive endpoint does not keep the transmit
    // one from being registered.
    if (rx == nullptr || tx == nullptr)
        throw std::runtime_error("RegisterORVDLL refused an endpoint");
}

void Host::startStreams(int32_t channels, uint32_t latency) {
    // The result is dropped, so streams start even if binding fails; a test that needs it calls
    // registerScript and openStreams itself.
    registerScript();
    openStreams(channels, latency);
}

void Host::openStreams(int32_t channels, uint32_t latency) {
    registerEndpoints();
    // The zeros fill words the interface declares as unread. Both Opens must succeed before either
    // stream starts.
    if (rx->Open(channels, 0, latency, 0, 0) != 0) throw std::runtime_error("receive Open refused");
    if (tx->Open(channels, 0, latency, 0, 0) != 0)
        throw std::runtime_error("transmit Open refused");
    rx->Start(0, 0, 0, 0);
    tx->Start(0, 0, 0, 0);
}

void Host::mute(int32_t muteValue, int32_t channel) {
    const MuteFn function = module_->scriptFunctions().mute;
    if (function == nullptr) throw std::runtime_error("the function table lacks OrvaneRx2TxMute");
    // Arguments pass through unchecked, so a test can also send values the module must ignore,
    // such as channel 3.
    function(muteValue, channel);
}

void Host::setVolume(int32_t volume) {
    const VolumeFn function = module_->scriptFunctions().volume;
    if (function == nullptr)
        throw std::runtime_error("the function table lacks OrvaneRx2TxSetVolume");
    function(volume);
}

}  // namespace standin
