#include "tools/validator/module_target.h"

#include <algorithm>
#include <stdexcept>

namespace validator {

namespace {

using standin::BufferDamage;

// Bytes of guard the ledger is given for its buffers; report names a change there by its distance
// from the buffer's start or end.
constexpr uint32_t kGuard = 32;

}  // namespace

ModuleTarget::ModuleTarget(const std::string& modulePath)
    : modulePath_(modulePath),
      pending_(2, standin::HostEvent(standin::HostEvent::Kind::LookupCallback)),
      buffers_(kGuard, standin::BufferLedger::Layout::OwnGuards) {
    // The order of these two calls fixes the numbering: receive buffers come first and transmit
    // buffers start at kBuffersPerSide, which report relies on when it turns a number into rx# or
    // tx#.
    buffers_.add(kOrvReceive, kBufferCapacity, kBuffersPerSide);
    buffers_.add(kOrvTransmit, kBufferCapacity, kBuffersPerSide);
    load();

    for (int32_t i = 0; i < kHostObjects; ++i) {
        logs_[i].recording = false;
        // The null host gets no object, so its slot in hosts_ stays empty and registerEndpoint
        // passes nullptr for it.
        if (i == kHostNull) continue;
        const HostProfile& profile = kHostProfiles[i];
        hosts_[i] = std::make_unique<standin::HostEndpoint>(logs_[i], profile.kind);
        standin::HostEndpoint& host = *hosts_[i];
        host.versionMajor = profile.major;
        host.versionMinor = profile.minor;
        host.writesVersion = profile.writesVersion;
        host.writesKind = profile.writesKind;
        host.kindResult = profile.kindResult;
        // The callbacks hold `this` and a copy of the index, so this object must stay at its
        // address for as long as the host objects can be called.
        host.onReturn = [this, i](uint8_t* data, uint32_t length) { onReturn(i, data, length); };
        host.onGetVersion = [this, i] { onEndpointCall(Event::Type::Version, i); };
        host.onGetKind = [this, i] { onEndpointCall(Event::Type::Kind, i); };
    }
    for (int32_t s = 0; s < 2; ++s) {
        // Logs of the two script services follow those of the host objects; issue uses the same
        // offset, so the handles a services object gives out write to its log and their
        // invocations reach onScriptEvent.
        standin::CallLog& log = logs_[kHostObjects + s];
        log.recording = false;
        services_[s] = std::make_unique<standin::ScriptServices>(log);
        standin::ScriptServices& script = *services_[s];
        script.lookupReason = kLookupReason;
        script.issueHandle = [this, s] { return issue(s); };
        script.onLookup = [this, s] { forwardScriptCall(s); };
        script.onRelease = [this, s] { forwardScriptCall(s); };
        script.onWriteMessage = [this, s] { forwardScriptCall(s); };
        // The observer has to see a lookup before issue runs and before onLookup fires: it clears
        // the last handle number, issue then sets it, and forwardScriptCall reads it.
        log.observer = [this, s](const standin::HostEvent& event) { onScriptEvent(s, event); };
    }
}

// Fetches every function pointer again, because those of an earlier load die with that library.
// The endpoints are not obtained here, so a registration has to come before any endpoint call.
void ModuleTarget::load() {
    module_ = std::make_unique<standin::ModuleLibrary>(modulePath_);
    registerOrv_ = module_->registerOrv();
    registerAt_ = module_->registerAt();
    const standin::ScriptFunctions functions = module_->scriptFunctions();
    if (functions.mute == nullptr || functions.volume == nullptr) {
        throw std::runtime_error("the module's function table lacks a script function");
    }
    mute_ = functions.mute;
    volume_ = functions.volume;
}

ModuleTarget::~ModuleTarget() {
    // The module goes before the host objects it was given.
    sink_ = nullptr;
    // Members are destroyed in reverse order of declaration, which would end the host objects,
    // services and logs while the module could still call them; the explicit reset reverses that.
    module_.reset();
}

void ModuleTarget::report(int32_t buffer, uint32_t length, int64_t offset, const char* what) {
    if (sink_ == nullptr || offset == BufferDamage::kIntact) return;
    const Side side = sideOfBuffer(buffer);
    const int index = side == Side::Rx ? buffer : buffer - kBuffersPerSide;
    const int64_t capacity = kBufferCapacity;
    std::string where = offset < 0           ? "guard byte " + std::to_string(offset)
                        : offset >= capacity ? "guard byte +" + std::to_string(offset - capacity)
                                             : "byte " + std::to_string(offset);
    sink_->violation(std::string(side == Side::Rx ? "rx#" : "tx#") + std::to_string(index) +
                     " (handed in with length " + std::to_string(length) + "): " + where + " " +
                     what);
}

// Without a sink the return leaves no trace in the ledger either; reset and reload therefore
// reclaim all buffers afterwards.
void ModuleTarget::onReturn(int32_t hostObject, uint8_t* data, uint32_t length) {
    if (sink_ == nullptr) return;
    if (unloading_) sink_->violation("the module called ReturnBlock while it was unloaded");
    Event event;
    event.type = Event::Type::Return;
    event.who = hostObject;
    if (data == nullptr) {
        event.buffer = kNullBuffer;
    } else {
        // A pointer the ledger does not know is still reported as an event, but only numbers from
        // zero up reach the ledger below.
        const int32_t found = buffers_.find(data);
        event.buffer = found == standin::BufferLedger::kNoBuffer ? kForeignBuffer : found;
    }
    event.length = length;
    const int32_t buffer = event.buffer;
    if (buffer >= 0) {
        // Whether the module held the buffer is the executor's to judge; what it changed is
        // found either way.
        const BufferDamage damage = buffers_.handBack(buffer, length).damage;
        // This is the length the ledger holds for the buffer, as opposed to `length`, which the
        // module passed with the return.
        const uint32_t size = buffers_.length(buffer);
        if (sideOfBuffer(buffer) == Side::Rx) {
            report(buffer, size, damage.first(), "written although it is a receive buffer");
        } else {
            // The ledger was told the returned length, so changes up to it count as filling.
            // Damage inside the size is named ahead of damage behind it, and one return reports at
            // most one of the two.
            const int64_t beyond =
                damage.inside != BufferDamage::kIntact ? damage.inside : damage.after;
            report(buffer, size, beyond, "written beyond the filled length or size");
            report(buffer, size, damage.before, "written before the buffer");
            // The copy is bounded by the ledger's length: a return of 50 bytes for a request of 40
            // delivers 40 bytes, while event.length still says 50.
            if (length > 0) event.bytes.assign(data, data + std::min(length, size));
        }
    }
    // Sent last, after the ledger has taken the buffer back, since the sink may hand the same
    // buffer in again from inside this call.
    sink_->hostEvent(std::move(event));
}

void ModuleTarget::onEndpointCall(Event::Type type, int32_t hostObject) {
    if (sink_ == nullptr) return;
    if (unloading_) sink_->violation("the module called its host endpoint while it was unloaded");
    Event event;
    event.type = type;
    event.who = hostObject;
    sink_->hostEvent(std::move(event));
}

ITarqCallback* ModuleTarget::issue(int32_t services) {
    IssuedHandles& pool = issued_[static_cast<size_t>(services)];
    if (pool.inRun == pool.handles.size()) {
        pool.handles.push_back(
            std::make_unique<standin::HostCallback>(logs_[kHostObjects + services]));
        handleIndex_[pool.handles.back().get()] = {services, pool.inRun};
    }
    ITarqCallback* const handle = pool.handles[pool.inRun].get();
    ++pool.inRun;
    pool.lastIssued = static_cast<int32_t>(pool.inRun);
    return handle;
}

// Tells three cases apart: an address issue never made gives {-1, 0}, a handle left from an
// earlier run gives its services with number 0, and a current one gives its number. With inRun at
// 2, index 1 is number 2 and index 2 is number 0.
std::pair<int32_t, int32_t> ModuleTarget::identify(const void* handle) const {
    const auto found = handleIndex_.find(handle);
    if (found == handleIndex_.end()) return {-1, 0};
    const int32_t services = found->second.first;
    const size_t index = found->second.second;
    const bool thisRun = index < issued_[static_cast<size_t>(services)].inRun;
    return {services, thisRun ? static_cast<int32_t>(index) + 1 : 0};
}

// Sends an invocation on at once, but holds back lookups, releases and messages until
// forwardScriptCall, when the handle a lookup gave out is known.
void ModuleTarget::onScriptEvent(int32_t services, const standin::HostEvent& hostEvent) {
    if (sink_ == nullptr) return;
    if (unloading_) sink_->violation("the module called its script services while it was unloaded");
    switch (hostEvent.kind) {
        case standin::HostEvent::Kind::Invoke: {
            Event event;
            event.type = Event::Type::Invoke;
            const std::pair<int32_t, int32_t> id = identify(hostEvent.handle);
            event.who = id.first;
            event.handle = id.second;
            event.value = hostEvent.paramByte;
            sink_->hostEvent(std::move(event));
            return;
        }
        case standin::HostEvent::Kind::LookupCallback:
            // Cleared for each lookup, so that one answered without a call to issue reports handle
            // number 0.
            issued_[static_cast<size_t>(services)].lastIssued = 0;
            break;
        case standin::HostEvent::Kind::ReleaseCallback:
        case standin::HostEvent::Kind::WriteMessage: break;
        case standin::HostEvent::Kind::ReturnBlock: return;
    }
    pending_[static_cast<size_t>(services)] = hostEvent;
}

void ModuleTarget::forwardScriptCall(int32_t services) {
    if (sink_ == nullptr) return;
    const standin::HostEvent& call = pending_[static_cast<size_t>(services)];
    Event event;
    event.who = services;
    switch (call.kind) {
        case standin::HostEvent::Kind::LookupCallback:
            event.type = Event::Type::Lookup;
            event.text = call.text;
            event.handle = issued_[static_cast<size_t>(services)].lastIssued;
            break;
        case standin::HostEvent::Kind::ReleaseCallback: {
            event.type = Event::Type::Release;
            const std::pair<int32_t, int32_t> id = identify(call.handle);
            // `who` is the services asked to release, `value` the services that gave the handle
            // out: a handle of B released through A has who 0 and value 1.
            event.value = id.first;
            event.handle = id.second;
            break;
        }
        case standin::HostEvent::Kind::WriteMessage:
            event.type = Event::Type::Message;
            event.value = call.status;
            event.text = call.text;
            break;
        case standin::HostEvent::Kind::Invoke:
        case standin::HostEvent::Kind::ReturnBlock: return;
    }
    // The event holds copies by now, so a nested call that overwrites the pending slot during this
    // one cannot alter it.
    sink_->hostEvent(std::move(event));
}

int32_t ModuleTarget::registerScript(int32_t services, int32_t answer) {
    if (services == kServicesNull) return registerAt_(nullptr);
    standin::ScriptServices& script = *services_[services];
    script.givesNullHandle = answer == kAnswerNullHandle;
    script.reasonTerminated = answer != kAnswerUnterminated;
    // A failed lookup may leave a handle behind that the host never gave out.
    script.handleOnFailure = answer == kAnswerOtherWithHandle ? &script.callback : nullptr;
    script.lookupResult = answer == kAnswerHandle || answer == kAnswerNullHandle       ? 0
                          : answer == kAnswerOther || answer == kAnswerOtherWithHandle ? 7
                                                                                       : 10;
    return registerAt_(&script);
}

// Returns 0 when the module refuses, 1 for the receive endpoint and 2 for the transmit one. Later
// calls reach the module through the pointer stored here.
int32_t ModuleTarget::registerEndpoint(int32_t hostObject) {
    IOrvApi* api = registerOrv_(hostObject == kHostNull ? nullptr : hosts_[hostObject].get());
    if (api == nullptr) return 0;
    int side = api == endpoints_[0] ? 0 : api == endpoints_[1] ? 1 : -1;
    if (side < 0) {
        // An address not seen since the last load is sorted by asking the object itself: accepting
        // kind 0 makes it the receive side.
        side = api->CheckKind(0) == 0 ? 0 : 1;
        if (endpoints_[side] != nullptr && sink_ != nullptr) {
            sink_->violation("a registration returned a second endpoint object of one kind");
        }
        endpoints_[side] = api;
    }
    return side + 1;
}

// Packs the version into one number, so 1.2 becomes 102. Both parts start at zero, so a call that
// writes neither yields 0. As with the other endpoint calls, the side must have been registered.
int32_t ModuleTarget::getVersion(Side side, int32_t& version) {
    int32_t major = 0;
    int32_t minor = 0;
    const int32_t status = endpoint(side)->GetVersion(&major, &minor);
    version = major * 100 + minor;
    return status;
}

int32_t ModuleTarget::checkKind(Side side, int32_t kind) { return endpoint(side)->CheckKind(kind); }

int32_t ModuleTarget::reserved(Side side, uint32_t word) { return endpoint(side)->Reserved(word); }

int32_t ModuleTarget::open(Side side, int32_t channels, uint32_t latency) {
    return endpoint(side)->Open(channels, 0, latency, 0, 0);
}

int32_t ModuleTarget::close(Side side) { return endpoint(side)->Close(); }

int32_t ModuleTarget::start(Side side) { return endpoint(side)->Start(0, 0, 0, 0); }

int32_t ModuleTarget::stop(Side side) { return endpoint(side)->Stop(0, 0, 0, 0); }

int32_t ModuleTarget::shutdown(Side side) { return endpoint(side)->Shutdown(); }

void ModuleTarget::prepare(int32_t buffer, uint32_t length, const uint8_t* content) {
    // Read before fill, which sets the new length; a change found now happened under the old one.
    const uint32_t previous = buffers_.length(buffer);
    const BufferDamage damage = buffers_.fill(buffer, content, length);
    report(buffer, previous, damage.first(), "changed while the host owned the buffer");
}

int32_t ModuleTarget::putBlock(Side side, int32_t buffer, uint32_t length) {
    uint8_t* data = nullptr;
    if (buffer != kNullBuffer) {
        // Ownership moves before the call, since the module may return the buffer from inside
        // PutBlock and onReturn must find it handed in.
        buffers_.handIn(buffer);
        data = buffers_.data(buffer);
    }
    return endpoint(side)->PutBlock(data, length, 0, 0, 0, 0);
}

void ModuleTarget::mute(int32_t muteValue, int32_t channel) { mute_(muteValue, channel); }

void ModuleTarget::setVolume(int32_t volume) { volume_(volume); }

void ModuleTarget::sweep() {
    for (int32_t b = 0; b < 2 * kBuffersPerSide; ++b) {
        const BufferDamage damage = buffers_.sweep(b);
        const uint32_t length = buffers_.length(b);
        report(b, length, damage.before, "written before the buffer");
        if (sideOfBuffer(b) == Side::Rx) {
            const int64_t written =
                damage.inside != BufferDamage::kIntact ? damage.inside : damage.after;
            report(b, length, written, "written in a receive buffer");
        } else {
            // Within its length only a transmit buffer the host owns is checked.
            report(b, length, damage.inside, "changed while the host owned the buffer");
            report(b, length, damage.after, "written beyond the size");
        }
    }
}

// The sink stays set and the flag is up only during the unload, so calls the module makes on its
// way out become violations. The function pointers are not cleared; load has to replace them
// before the module is used again.
void ModuleTarget::unload() {
    unloading_ = true;
    module_.reset();
    unloading_ = false;
    endpoints_ = {nullptr, nullptr};
}

void ModuleTarget::reload() {
    HostSink* const sink = sink_;
    sink_ = nullptr;
    module_.reset();
    // Done once the old module is gone, so nothing can write to a buffer after its guards are
    // renewed.
    buffers_.reclaimAll();
    endpoints_ = {nullptr, nullptr};
    for (IssuedHandles& pool : issued_) {
        pool.inRun = 0;
        pool.lastIssued = 0;
    }
    load();
    sink_ = sink;
}

void ModuleTarget::reset() {
    HostSink* const sink = sink_;
    // Silence also keeps resetBuffers_, which the ledger does not know, from being reported as
    // foreign buffers.
    sink_ = nullptr;
    IOrvApi* rx = registerOrv_(hosts_[kHostRxA].get());
    IOrvApi* tx = registerOrv_(hosts_[kHostTxA].get());
    if (rx == nullptr || tx == nullptr) throw std::runtime_error("the module refused rxA or txA");
    endpoints_ = {rx, tx};
    tx->Shutdown();
    registerAt_(nullptr);
    rx->Close();
    tx->Close();
    mute_(0, 0);
    volume_(100);
    // One byte relayed after an Open takes the pending restart with it, and the Close
    // hands it back unsent: transmit pre-buffering is then as after loading.
    tx->Open(0, 0, 0, 0, 0);
    rx->Open(0, 0, 0, 0, 0);
    rx->Start(0, 0, 0, 0);
    rx->PutBlock(&resetBuffers_[0], 1, 0, 0, 0, 0);
    tx->PutBlock(&resetBuffers_[1], 1, 0, 0, 0, 0);
    tx->Close();
    rx->Close();
    rx->Shutdown();
    buffers_.reclaimAll();
    // lastIssued can stay as it is, because the observer clears it at the next lookup that is
    // reported.
    for (IssuedHandles& pool : issued_) pool.inRun = 0;
    sink_ = sink;
}

}  // namespace validator
