// A plan: the sequence of host operations the validator drives the module with, and its
// text form (one operation a line, readable and parsed back) and byte form (fuzz inputs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace validator {

enum class Side : uint8_t { Rx, Tx };

enum class OpKind : uint8_t {
    RegisterScript,    // a: services (0 A, 1 B, 2 null); b: lookup answer (LookupAnswer)
    RegisterEndpoint,  // a: host object (HostObject)
    GetVersion,
    CheckKind,  // a: kind
    Reserved,   // a: word
    Open,       // a: channels; b: latency (bits of the unsigned word)
    Close,
    Start,
    Stop,
    Shutdown,
    PutBlock,  // pick: which free buffer; length; null: hand in a null pointer
    RePut,     // nested only: hands the buffer just returned in again with `length`
    Mute,      // a: mute; b: channel
    SetVolume  // a: volume in percent
};

// What the script services answer when the module looks up its callback.
enum LookupAnswer : int32_t {
    kAnswerHandle,           // 0 and a handle
    kAnswerNullHandle,       // 0 without a handle
    kAnswerReason,           // 10 with a reason
    kAnswerOther,            // another failure code, no text
    kAnswerUnterminated,     // 10 with the error text filled to its end, unterminated
    kAnswerOtherWithHandle,  // another failure code, and a handle written all the same
    kLookupAnswers
};

// The host's endpoint objects the validator registers: the first four are good hosts,
// then one that reports no kind (and so becomes a receive host), then refused ones.
enum HostObject : int32_t {
    kHostRxA,
    kHostRxB,  // version 2.-5
    kHostTxA,
    kHostTxB,         // version 1.7
    kHostSilentKind,  // a transmit host whose GetKind writes nothing
    kHostOldVersion,  // 1.1
    kHostBadKind,     // kind 2
    kHostKindFails,   // GetKind returns 1
    kHostNoVersion,   // GetVersion writes nothing
    kHostNull,        // a null pointer
    kHostObjects
};

constexpr int32_t kServicesA = 0;
constexpr int32_t kServicesB = 1;
constexpr int32_t kServicesNull = 2;

struct Op {
    OpKind kind = OpKind::GetVersion;
    Side side = Side::Rx;
    int32_t a = 0;
    int32_t b = 0;
    uint32_t length = 0;
    uint32_t pick = 0;
    bool null = false;
};

// The calls of the module into the host that a nested host action can run from inside:
// ReturnBlock and Invoke (counted together), one of the script services' operations, or
// GetVersion or GetKind of the host endpoint object being registered.
enum class TriggerPoint : uint8_t { Callback, Lookup, Release, Message, Version, Kind };
constexpr int kTriggerPoints = 6;

// A nested host action, run from inside the at-th call of its point (counted from 1 over
// the whole step) that the module makes into the host during the step; a lookup's answer
// is written by then.
struct Trigger {
    uint32_t at = 1;
    Op action;
    TriggerPoint point = TriggerPoint::Callback;
};

struct Step {
    Op op;
    std::vector<Trigger> nested;
};

struct Plan {
    uint64_t contentSeed = 0;  // drives the bytes the host puts into its buffers
    bool unloadHeld = false;   // end by unloading with buffers still held instead of closing
    std::vector<Step> steps;
};

// Buffers per endpoint and their capacity in bytes.
constexpr int kBuffersPerSide = 40;
constexpr uint32_t kBufferCapacity = 4096;

// One line per step, nested actions indented under it ("@3" inside the third ReturnBlock or
// Invoke, "@lookup1", "@release1", "@message1" inside the script services' calls,
// "@version1", "@kind1" inside the host endpoint's); parsePlan reads it back.
std::string formatPlan(const Plan& plan);
std::string formatOp(const Op& op);
// The plan in `text`; throws std::invalid_argument naming the line it cannot read.
Plan parsePlan(const std::string& text);

// Any bytes decode to a valid plan (the fuzz input form); encodePlan writes a plan whose
// values lie in the ranges the byte form carries so that it decodes to the same plan.
Plan decodePlan(const uint8_t* data, size_t size);
std::vector<uint8_t> encodePlan(const Plan& plan);

// Total operations of a plan, nested actions included.
size_t countOperations(const Plan& plan);

}  // namespace validator
