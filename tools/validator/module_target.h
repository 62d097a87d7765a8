// The real module, loaded through the host stand-in, with the host's buffers in the stand-in's
// ledger, each between guard bytes of its own. It checks what the host can see of the
// buffers: guard bytes and bytes beyond a buffer's size are never written, a receive buffer
// is never written, and no buffer changes while the host owns it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/buffer_ledger.h"
#include "host/standin.h"
#include "tools/validator/target.h"

namespace validator {

class ModuleTarget final : public Target {
public:
    // Loads the module at `modulePath`; throws std::runtime_error when it cannot.
    explicit ModuleTarget(const std::string& modulePath);
    ~ModuleTarget() override;

    void setSink(HostSink* sink) override { sink_ = sink; }
    int32_t registerScript(int32_t services, int32_t answer) override;
    int32_t registerEndpoint(int32_t hostObject) override;
    int32_t getVersion(Side side, int32_t& version) override;
    int32_t checkKind(Side side, int32_t kind) override;
    int32_t reserved(Side side, uint32_t word) override;
    int32_t open(Side side, int32_t channels, uint32_t latency) override;
    int32_t close(Side side) override;
    int32_t start(Side side) override;
    int32_t stop(Side side) override;
    int32_t shutdown(Side side) override;
    void prepare(int32_t buffer, uint32_t length, const uint8_t* content) override;
    int32_t putBlock(Side side, int32_t buffer, uint32_t length) override;
    void mute(int32_t mute, int32_t channel) override;
    void setVolume(int32_t volume) override;

    // Checks every buffer's guard bytes, every receive buffer whole, every transmit buffer
    // beyond its size and all of one the host owns; reports what changed to the sink.
    void sweep();
    // Unloads the module; any call into the host meanwhile is reported.
    void unload();
    // Brings a loaded module back to the state of a fresh load with rxA and txA
    // registered, through its own interface and with buffers of its own; buffers a run
    // left with the module come back to the host, between fresh guards.
    void reset();
    // Unloads the module, if loaded, without a word to the sink, and loads it afresh from its
    // file, with every buffer back with the host between fresh guards and numbering handles
    // anew: for runs given up with buffers still with the module.
    void reload();

private:
    void load();
    // Reports a change found at `offset` of the buffer handed in with `length`, unless the
    // offset is BufferDamage::kIntact.
    void report(int32_t buffer, uint32_t length, int64_t offset, const char* what);
    void onReturn(int32_t hostObject, uint8_t* data, uint32_t length);
    // Reports the module's GetVersion or GetKind of a host endpoint object, from inside it.
    void onEndpointCall(Event::Type type, int32_t hostObject);
    void onScriptEvent(int32_t services, const standin::HostEvent& event);
    // Reports the services' call recorded last, from inside it once it has done its part.
    void forwardScriptCall(int32_t services);
    // A handle of its own for each lookup that services `services` answer with one.
    ITarqCallback* issue(int32_t services);
    // The services that gave out `handle` (-1 none) and its number in this run (0 none).
    std::pair<int32_t, int32_t> identify(const void* handle) const;
    IOrvApi* endpoint(Side side) { return endpoints_[static_cast<int>(side)]; }

    std::string modulePath_;
    std::unique_ptr<standin::ModuleLibrary> module_;
    standin::RegisterOrvFn registerOrv_ = nullptr;
    standin::RegisterAtFn registerAt_ = nullptr;
    standin::MuteFn mute_ = nullptr;
    standin::VolumeFn volume_ = nullptr;
    HostSink* sink_ = nullptr;
    bool unloading_ = false;

    std::array<standin::CallLog, kHostObjects + 2> logs_;
    std::array<std::unique_ptr<standin::HostEndpoint>, kHostObjects> hosts_;
    std::array<std::unique_ptr<standin::ScriptServices>, 2> services_;
    // The handles each services object gives out, kept from run to run; those of this run
    // come first, and the number of the last one a running lookup gave out.
    struct IssuedHandles {
        std::vector<std::unique_ptr<standin::HostCallback>> handles;
        size_t inRun = 0;
        int32_t lastIssued = 0;
    };
    std::array<IssuedHandles, 2> issued_;
    std::unordered_map<const void*, std::pair<int32_t, size_t>> handleIndex_;
    std::vector<standin::HostEvent> pending_;  // per services: its call being made
    std::array<IOrvApi*, 2> endpoints_{};

    // The host's buffers, numbered as the validator numbers them: receive ones first.
    standin::BufferLedger buffers_;
    std::array<uint8_t, 2> resetBuffers_{};
};

}  // namespace validator
