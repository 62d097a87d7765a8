// The host's side of a run: carries out the plan's steps on one Target, hands buffers in,
// runs the nested actions from inside the module's callbacks, keeps track of which buffer
// the module holds, and checks what every call into the host must satisfy whatever the
// module's state: each buffer comes back exactly once, to the host it belongs to, with a
// length it may carry; every callback handle is released once, through the services that
// gave it out, or is given up with them when they are replaced, or stays bound to the
// services the module holds, and is invoked only while bound.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/validator/target.h"

namespace validator {

class Executor final : public HostSink {
public:
    // `endpointsKnown`: the module's endpoints are registered with rxA and txA already.
    Executor(Target& target, uint64_t contentSeed, bool endpointsKnown = false);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Carries out one step with its nested actions; afterwards checks what must hold
    // between host calls.
    void runStep(const Step& step);
    // Closes both endpoints, without nested actions, and checks that no buffer is held.
    void closeAll();
    // Shuts the transmit endpoint down, without nested actions, and checks that every
    // callback handle of the run has then been released or given up.
    void shutdownScript();

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // The events since the last clearTrace(), results of the calls included.
    const std::vector<Event>& trace() const { return trace_; }
    void clearTrace() { trace_.clear(); }
    // Buffers the module holds now, of both endpoints or of one.
    size_t heldCount() const;
    size_t heldCount(Side side) const;
    // The host object registered for an endpoint, or -1 while none is: operations of that
    // endpoint are not carried out then.
    int32_t hostOf(Side side) const {
        const int index = static_cast<int>(side);
        return known_[index] ? boundHost_[index] : -1;
    }
    // The calls of the module at one trigger point during the last step.
    uint32_t callsInStep(TriggerPoint point) const {
        return stepCalls_[static_cast<size_t>(point)];
    }
    // What the host has with the module between two steps, as words: the buffers it holds
    // with their lengths, the endpoints registered with their host objects, the services
    // registered last and the callback handles outstanding (by their services, not their
    // numbers).
    void appendState(std::vector<uint32_t>& words) const;

    uint64_t operations() const { return operations_; }
    uint64_t callbacks() const { return callbacks_; }
    // The module's calls of the script services, and the operations run from inside them.
    uint64_t scriptCalls() const { return scriptCalls_; }
    uint64_t nestedInScript() const { return nestedInScript_; }
    uint64_t bytesSent() const { return bytesSent_; }

    void hostEvent(Event&& event) override;
    void violation(const std::string& what) override;

private:
    struct Buffer {
        bool held = false;
        bool handedThisStep = false;
        uint32_t length = 0;
    };

    // Where the module stands with one callback handle: its lookup has not returned yet,
    // the module holds it, it was released, or given up with its replaced services.
    enum class HandleState : uint8_t { Looking, Held, Released, GivenUp };
    struct HandleRecord {
        HandleState state = HandleState::Looking;
        int32_t releasedThrough = -1;
    };
    struct HandleId {
        int32_t services;
        int32_t number;
    };

    void execute(const Op& op, const Event* cause);
    HandleRecord* handleOf(int32_t services, int32_t number);
    void forget(int32_t services, int32_t number);
    void issueHandle(const Event& event);
    void checkRelease(const Event& event);
    void checkInvoke(const Event& event);
    void checkHandles(const std::string& when);
    void handIn(Side side, int32_t buffer, uint32_t length);
    int32_t pickFree(Side side, uint32_t pick) const;
    void record(OpKind kind, int32_t status, int32_t extra = 0);
    void checkReturn(const Event& event);
    void checkBetweenCalls(const Step& step);
    int32_t sideOfHost(int32_t hostObject) const;
    // The endpoint kind a host object reports to GetKind, or -1 when it reports none the
    // module takes.
    static int32_t kindGiven(int32_t hostObject);

    Target& target_;
    uint64_t contentSeed_;
    uint64_t serial_ = 0;
    std::array<Buffer, 2 * kBuffersPerSide> buffers_{};
    std::array<int32_t, 2> nullHeld_{};
    std::array<bool, 2> known_{};
    std::array<int32_t, 2> boundHost_{};
    int32_t registering_ = -1;  // the object being registered, once the module has its kind
    std::array<int32_t, 2> lookupAnswer_{};
    // The handles services A and B gave out, numbered from 1; those the module may still
    // hold; the services it holds (those of the last registration begun).
    std::array<std::vector<HandleRecord>, 2> handles_;
    std::vector<HandleId> outstanding_;
    int32_t holder_ = kServicesNull;
    const Step* step_ = nullptr;
    std::array<uint32_t, kTriggerPoints> stepCalls_{};
    std::vector<Event> trace_;
    std::vector<uint8_t> content_;
    std::string failure_;
    uint64_t operations_ = 0;
    uint64_t callbacks_ = 0;
    uint64_t scriptCalls_ = 0;
    uint64_t nestedInScript_ = 0;
    uint64_t bytesSent_ = 0;
};

// The bytes the host puts into a buffer at its serial-th hand-in in a run.
void fillContent(uint64_t contentSeed, uint64_t serial, Side side, uint32_t length,
                 std::vector<uint8_t>& out);

}  // namespace validator
