#include "tools/validator/module_target.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace validator {

namespace {

constexpr long kGuard = 32;
constexpr long kCapacity = static_cast<long>(kBufferCapacity);
constexpr long kStride = kGuard + kCapacity + kGuard;

// The guard bytes of receive and transmit buffers differ, so that one copied from a receive
// buffer's guard onto a transmit buffer's shows.
uint8_t guardByte(int32_t buffer, long offset) {
    const uint8_t pattern = sideOfBuffer(buffer) == Side::Rx ? 0xA5 : 0x3C;
    return static_cast<uint8_t>(pattern ^ ((offset * 0x3B) & 0xFF));
}

}  // namespace

ModuleTarget::ModuleTarget(const std::string& modulePath)
    : modulePath_(modulePath),
      pending_(2, standin::HostEvent(standin::HostEvent::Kind::LookupCallback)),
      arena_(static_cast<size_t>(2 * kBuffersPerSide * kStride)),
      expected_(static_cast<size_t>(2 * kBuffersPerSide * kCapacity)) {
    load();

    for (int32_t i = 0; i < kHostObjects; ++i) {
        logs_[i].recording = false;
        if (i == kHostNull) continue;
        const HostProfile& profile = kHostProfiles[i];
        hosts_[i] = std::make_unique<standin::HostEndpoint>(logs_[i], profile.kind);
        standin::HostEndpoint& host = *hosts_[i];
        host.versionMajor = profile.major;
        host.versionMinor = profile.minor;
        host.writesVersion = profile.writesVersion;
        host.writesKind = profile.writesKind;
        host.kindResult = profile.kindResult;
        host.onReturn = [this, i](uint8_t* data, uint32_t length) { onReturn(i, data, length); };
        host.onGetVersion = [this, i] { onEndpointCall(Event::Type::Version, i); };
        host.onGetKind = [this, i] { onEndpointCall(Event::Type::Kind, i); };
    }
    for (int32_t s = 0; s < 2; ++s) {
        standin::CallLog& log = logs_[kHostObjects + s];
        log.recording = false;
        services_[s] = std::make_unique<standin::ScriptServices>(log);
        standin::ScriptServices& script = *services_[s];
        script.lookupReason = kLookupReason;
        script.issueHandle = [this, s] { return issue(s); };
        script.onLookup = [this, s] { forwardScriptCall(s); };
        script.onRelease = [this, s] { forwardScriptCall(s); };
        script.onWriteMessage = [this, s] { forwardScriptCall(s); };
        log.observer = [this, s](const standin::HostEvent& event) { onScriptEvent(s, event); };
    }

    uint64_t state = 0x1234567;
    for (size_t i = 0; i < expected_.size(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        expected_[i] = static_cast<uint8_t>(state >> 56);
    }
    for (int32_t b = 0; b < 2 * kBuffersPerSide; ++b) {
        uint8_t* base = arena_.data() + b * kStride;
        for (long o = -kGuard; o < kCapacity + kGuard; ++o) {
            base[kGuard + o] = o < 0 || o >= kCapacity ? guardByte(b, o) : expected_[b * kCapacity + o];
        }
    }
}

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
    module_.reset();
}

uint8_t* ModuleTarget::address(int32_t buffer) {
    return buffer == kNullBuffer ? nullptr : arena_.data() + buffer * kStride + kGuard;
}

int32_t ModuleTarget::bufferAt(const uint8_t* data) const {
    if (data == nullptr) return kNullBuffer;
    const auto base = reinterpret_cast<uintptr_t>(arena_.data()) + kGuard;
    const auto at = reinterpret_cast<uintptr_t>(data);
    if (at < base || (at - base) % kStride != 0) return kForeignBuffer;
    const auto index = (at - base) / kStride;
    return index < 2 * kBuffersPerSide ? static_cast<int32_t>(index) : kForeignBuffer;
}

long ModuleTarget::firstChange(int32_t buffer, long from, long to) {
    const uint8_t* data = address(buffer);
    const uint8_t* expected = expected_.data() + buffer * kCapacity;
    const long dataFrom = std::max(from, 0L);
    const long dataTo = std::min(to, kCapacity);
    for (long o = from; o < to; ++o) {
        if (o == dataFrom && dataFrom < dataTo) {
            // The data area at once; byte by byte only to find where it differs.
            const size_t bytes = static_cast<size_t>(dataTo - dataFrom);
            if (std::memcmp(data + dataFrom, expected + dataFrom, bytes) == 0) {
                o = dataTo - 1;
                continue;
            }
        }
        const uint8_t want = o < 0 || o >= kCapacity ? guardByte(buffer, o) : expected[o];
        if (data[o] != want) return o;
    }
    return -1;
}

void ModuleTarget::report(int32_t buffer, long offset, const char* what) {
    if (sink_ == nullptr) return;
    const Side side = sideOfBuffer(buffer);
    const int index = side == Side::Rx ? buffer : buffer - kBuffersPerSide;
    std::string where = offset < 0 ? "guard byte " + std::to_string(offset)
                        : offset >= kCapacity ? "guard byte +" + std::to_string(offset - kCapacity)
                                              : "byte " + std::to_string(offset);
    sink_->violation(std::string(side == Side::Rx ? "rx#" : "tx#") + std::to_string(index) +
                     " (handed in with length " + std::to_string(lengths_[buffer]) + "): " +
                     where + " " + what);
}

void ModuleTarget::onReturn(int32_t hostObject, uint8_t* data, uint32_t length) {
    if (sink_ == nullptr) return;
    if (unloading_) sink_->violation("the module called ReturnBlock while it was unloaded");
    Event event;
    event.type = Event::Type::Return;
    event.who = hostObject;
    event.buffer = bufferAt(data);
    event.length = length;
    const int32_t buffer = event.buffer;
    if (buffer >= 0) {
        const long size = static_cast<long>(lengths_[buffer]);
        if (sideOfBuffer(buffer) == Side::Rx) {
            const long changed = firstChange(buffer, -kGuard, kCapacity + kGuard);
            if (changed != -1) report(buffer, changed, "written although it is a receive buffer");
        } else {
            const long sent = std::min<long>(length, size);
            const long from = length == 0 ? size : sent;
            const long changed = firstChange(buffer, from, kCapacity + kGuard);
            if (changed != -1) report(buffer, changed, "written beyond the filled length or size");
            const long before = firstChange(buffer, -kGuard, 0);
            if (before != -1) report(buffer, before, "written before the buffer");
            const long kept = length == 0 ? size : sent;
            std::memcpy(expected_.data() + buffer * kCapacity, data, static_cast<size_t>(kept));
            if (length > 0) event.bytes.assign(data, data + sent);
        }
    }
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
        pool.handles.push_back(std::make_unique<standin::HostCallback>(logs_[kHostObjects + services]));
        handleIndex_[pool.handles.back().get()] = {services, pool.inRun};
    }
    ITarqCallback* const handle = pool.handles[pool.inRun].get();
    ++pool.inRun;
    pool.lastIssued = static_cast<int32_t>(pool.inRun);
    return handle;
}

std::pair<int32_t, int32_t> ModuleTarget::identify(const void* handle) const {
    const auto found = handleIndex_.find(handle);
    if (found == handleIndex_.end()) return {-1, 0};
    const int32_t services = found->second.first;
    const size_t index = found->second.second;
    const bool thisRun = index < issued_[static_cast<size_t>(services)].inRun;
    return {services, thisRun ? static_cast<int32_t>(index) + 1 : 0};
}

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

int32_t ModuleTarget::registerEndpoint(int32_t hostObject) {
    IOrvApi* api = registerOrv_(hostObject == kHostNull ? nullptr : hosts_[hostObject].get());
    if (api == nullptr) return 0;
    int side = api == endpoints_[0] ? 0 : api == endpoints_[1] ? 1 : -1;
    if (side < 0) {
        side = api->CheckKind(0) == 0 ? 0 : 1;
        if (endpoints_[side] != nullptr && sink_ != nullptr) {
            sink_->violation("a registration returned a second endpoint object of one kind");
        }
        endpoints_[side] = api;
    }
    return side + 1;
}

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
    const long changed = firstChange(buffer, -kGuard, kCapacity + kGuard);
    if (changed != -1) report(buffer, changed, "changed while the host owned the buffer");
    lengths_[buffer] = length;
    if (length == 0) return;
    std::memcpy(address(buffer), content, length);
    std::memcpy(expected_.data() + buffer * kCapacity, content, length);
}

int32_t ModuleTarget::putBlock(Side side, int32_t buffer, uint32_t length) {
    return endpoint(side)->PutBlock(address(buffer), length, 0, 0, 0, 0);
}

void ModuleTarget::mute(int32_t muteValue, int32_t channel) { mute_(muteValue, channel); }

void ModuleTarget::setVolume(int32_t volume) { volume_(volume); }

void ModuleTarget::sweep() {
    for (int32_t b = 0; b < 2 * kBuffersPerSide; ++b) {
        const bool receive = sideOfBuffer(b) == Side::Rx;
        const long before = firstChange(b, -kGuard, 0);
        if (before != -1) report(b, before, "written before the buffer");
        const long from = receive ? 0 : static_cast<long>(lengths_[b]);
        const long changed = firstChange(b, from, kCapacity + kGuard);
        if (changed != -1) report(b, changed, receive ? "written in a receive buffer" : "written beyond the size");
    }
}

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
    restoreBuffers();
    endpoints_ = {nullptr, nullptr};
    for (IssuedHandles& pool : issued_) {
        pool.inRun = 0;
        pool.lastIssued = 0;
    }
    load();
    sink_ = sink;
}

void ModuleTarget::restoreBuffers() {
    for (int32_t b = 0; b < 2 * kBuffersPerSide; ++b) {
        uint8_t* const data = address(b);
        for (long o = -kGuard; o < 0; ++o) data[o] = guardByte(b, o);
        for (long o = kCapacity; o < kCapacity + kGuard; ++o) data[o] = guardByte(b, o);
        std::memcpy(data, expected_.data() + b * kCapacity, static_cast<size_t>(kCapacity));
    }
}

void ModuleTarget::reset() {
    HostSink* const sink = sink_;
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
    restoreBuffers();
    for (IssuedHandles& pool : issued_) pool.inRun = 0;
    sink_ = sink;
}

}  // namespace validator
