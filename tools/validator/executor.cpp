/*
 * Plays steps of operations against a Target and holds its answers and its calls into the host
 * against a model of held buffers, registered endpoints, script services and callback handles.
 * runStep sends a step's main operation through execute. Calls the module makes meanwhile arrive
 * in hostEvent, which checks them, appends them to the trace and may run the step's nested
 * operations through execute again, inside the running call. The model therefore has to be up to
 * date before the target is called, not after. Once the outermost call has returned,
 * checkBetweenCalls tests what must hold between calls. The first broken rule stays in failure_,
 * and the run goes on.
 */
#include "tools/validator/executor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <sstream>

namespace validator {

namespace {

const char* const kSystemTexts[] = {
    "RX Stream: Number of synchronous channels for RX and TX are not equal!",
    "TX Stream: Number of synchronous channels for RX and TX are not equal!",
};
// The latency line varies in its number, so it is matched as a fixed head, a decimal number and a
// fixed tail instead of standing in kSystemTexts.
const char kLatencyHead[] = "TX Stream: Chosen latency (";
const char kLatencyTail[] = ") is too slow for streaming Rx data directly!";

// Advances the caller's state on each call, so one starting state gives one fixed sequence of
// words and a run can be repeated exactly.
uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The number may carry a minus sign but needs at least one digit: "-1" passes with digits = 1 and
// size 2, while "-" alone fails because its size 1 is not above 1.
bool isLatencyText(const std::string& text) {
    const size_t head = sizeof kLatencyHead - 1;
    const size_t tail = sizeof kLatencyTail - 1;
    // The length test comes first: it keeps head and tail from overlapping, keeps the unsigned
    // subtractions from wrapping, and leaves at least one character for the number.
    if (text.size() <= head + tail || text.compare(0, head, kLatencyHead) != 0 ||
        text.compare(text.size() - tail, tail, kLatencyTail) != 0) {
        return false;
    }
    const std::string number = text.substr(head, text.size() - head - tail);
    const size_t digits = number[0] == '-' ? 1 : 0;
    return number.size() > digits &&
           number.find_first_not_of("0123456789", digits) == std::string::npos;
}

// A line "<module name>: <text>" whose text the system or its host's lookup wrote.
bool isSystemLine(const std::string& line) {
    // The split is at the first ": " because the known texts contain that separator themselves, as
    // in "RX Stream: Number". An empty module name is rejected.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) return false;
    const std::string text = line.substr(colon + 2);
    for (const char* known : kSystemTexts) {
        if (text == known) return true;
    }
    if (isLatencyText(text)) return true;
    if (text == kLookupReason) return true;
    // An unterminated reason is read to the end of its buffer and no further.
    std::string filled;
    while (filled.size() < kErrorTextSize) filled += kLookupReason;
    // Only the repeated reason cut to exactly kErrorTextSize characters matches; a longer or
    // shorter run of it does not. The loop above ends only because the reason is not empty.
    return text == filled.substr(0, kErrorTextSize);
}

const char* sideName(Side side) { return side == Side::Rx ? "receive" : "transmit"; }

std::string servicesName(int32_t services) {
    return services == kServicesA      ? "A"
           : services == kServicesB    ? "B"
           : services == kServicesNull ? "null"
                                       : "?";
}

// Numbers count from 1 for each services object, as issueHandle assigns them, so zero and negative
// numbers can't belong to a handle recorded in this run.
std::string handleName(int32_t services, int32_t number) {
    if (services != kServicesA && services != kServicesB) return "a handle no services gave out";
    if (number <= 0)
        return "a handle services " + servicesName(services) + " gave out before this run";
    return "handle " + servicesName(services) + "#" + std::to_string(number);
}

}  // namespace

// The bytes depend only on the seed, the serial, the side and the length. The same hand-in in a
// repeated run gets the same content, while the side's offset sets transmit content apart from
// receive content with the same serial.
void fillContent(uint64_t contentSeed, uint64_t serial, Side side, uint32_t length,
                 std::vector<uint8_t>& out) {
    out.resize(length);
    uint64_t state = contentSeed * 0x2545F4914F6CDD1Dull + serial * 0x9E3779B97F4A7C15ull +
                     (side == Side::Tx ? 0x632BE59BD9B4E019ull : 0);
    const uint64_t kind = splitmix(state);
    // About one receive buffer in eight gets the extreme samples. Transmit buffers get plain
    // pseudo-random bytes, whatever kind was drawn.
    if (side == Side::Rx && kind % 8 == 0) {
        // Extreme samples, for scaling and wrap-around.
        static const uint16_t kSamples[] = {0x7FFF, 0x8000, 0xFFFF, 0x0001, 0xFFFD,
                                            0x4000, 0xC000, 0x7530, 0x0000, 0x0064};
        for (uint32_t i = 0; i < length; i += 2) {
            const uint16_t sample = kSamples[splitmix(state) % (sizeof kSamples / 2)];
            // Samples are written high byte first, so 0x7FFF becomes 7F FF. With an odd length the
            // last sample keeps only its high byte, and the test below prevents a write past the
            // end.
            out[i] = static_cast<uint8_t>(sample >> 8);
            if (i + 1 < length) out[i + 1] = static_cast<uint8_t>(sample);
        }
        return;
    }
    for (uint32_t i = 0; i < length; i += 8) {
        const uint64_t word = splitmix(state);
        // The last word is cut to what is left: a length of 13 copies 8 bytes and then 5.
        std::memcpy(out.data() + i, &word, std::min<uint32_t>(8, length - i));
    }
}

// With endpointsKnown the model starts as if kHostRxA and kHostTxA were already registered.
// Otherwise both sides start unknown, and execute skips endpoint operations until a registration
// binds them. The target is kept by reference and must outlive the executor, whose destructor
// detaches the sink.
Executor::Executor(Target& target, uint64_t contentSeed, bool endpointsKnown)
    : target_(target), contentSeed_(contentSeed) {
    boundHost_ = {-1, -1};
    if (endpointsKnown) {
        known_ = {true, true};
        boundHost_ = {kHostRxA, kHostTxA};
    }
    target_.setSink(this);
}

Executor::~Executor() { target_.setSink(nullptr); }

// Includes null buffers not yet handed back; the overload for one side counts real buffers only.
size_t Executor::heldCount() const {
    size_t held = 0;
    for (const Buffer& buffer : buffers_) held += buffer.held ? 1 : 0;
    return held + static_cast<size_t>(nullHeld_[0] + nullHeld_[1]);
}

size_t Executor::heldCount(Side side) const {
    size_t held = 0;
    for (int i = 0; i < kBuffersPerSide; ++i) held += buffers_[bufferId(side, i)].held ? 1 : 0;
    return held;
}

// Appends a compact picture of the model. Outstanding handles add their services but not their
// numbers, so states that differ only in how many handles came before look alike. An unregistered
// side adds ~0u, and each held buffer adds its id and its length.
void Executor::appendState(std::vector<uint32_t>& words) const {
    for (int side = 0; side < 2; ++side) {
        words.push_back(known_[side] ? static_cast<uint32_t>(boundHost_[side]) : ~0u);
    }
    words.push_back(static_cast<uint32_t>(holder_));
    words.push_back(static_cast<uint32_t>(outstanding_.size()));
    for (const HandleId& id : outstanding_) words.push_back(static_cast<uint32_t>(id.services));
    for (size_t b = 0; b < buffers_.size(); ++b) {
        if (!buffers_[b].held) continue;
        words.push_back(static_cast<uint32_t>(b));
        words.push_back(buffers_[b].length);
    }
}

// Keeps only the first message, since later ones may merely follow from the same fault.
void Executor::violation(const std::string& what) {
    if (failure_.empty()) failure_ = what;
}

// step_ is set only while the operation runs, because hostEvent takes the nested triggers from it;
// events outside a step are checked and traced but trigger nothing. The handed-in marks and call
// counts start afresh, so they describe this step alone.
void Executor::runStep(const Step& step) {
    for (Buffer& buffer : buffers_) buffer.handedThisStep = false;
    step_ = &step;
    stepCalls_ = {};
    execute(step.op, nullptr);
    step_ = nullptr;
    checkBetweenCalls(step);
}

void Executor::closeAll() {
    for (Side side : {Side::Rx, Side::Tx}) {
        Step close;
        close.op.kind = OpKind::Close;
        close.op.side = side;
        runStep(close);
    }
    // Each runStep has already reported and cleared leftover null buffers, so what is counted here
    // are real buffers, including those handed in by nested operations during a Close.
    if (heldCount() != 0) {
        violation("after Close of both endpoints the module still holds " +
                  std::to_string(heldCount()) + " buffer(s)");
    }
}

void Executor::shutdownScript() {
    Step shutdown;
    shutdown.op.kind = OpKind::Shutdown;
    shutdown.op.side = Side::Tx;
    runStep(shutdown);
    // If no transmit endpoint was registered, execute skipped the Shutdown, and a handle still
    // outstanding proves nothing.
    if (!known_[1]) return;
    for (const HandleId& id : outstanding_) {
        violation("after the last transmit Shutdown " + handleName(id.services, id.number) +
                  " is neither released nor given up with its services (leaked)");
    }
}

// Maps an arbitrary number onto the free buffers in id order. With three free, pick 7 gives 7 % 3
// = 1, the second free one. When none is free the result is kNullBuffer, which the caller must
// tell apart from a null buffer it asked for.
int32_t Executor::pickFree(Side side, uint32_t pick) const {
    int free = 0;
    for (int i = 0; i < kBuffersPerSide; ++i) free += buffers_[bufferId(side, i)].held ? 0 : 1;
    if (free == 0) return kNullBuffer;
    int wanted = static_cast<int>(pick % static_cast<uint32_t>(free));
    for (int i = 0; i < kBuffersPerSide; ++i) {
        if (buffers_[bufferId(side, i)].held) continue;
        if (wanted-- == 0) return bufferId(side, i);
    }
    return kNullBuffer;
}

// Must run before putBlock: the module may hand the buffer back during that call, and checkReturn
// would then report a buffer that is not held. Null buffers have no content and are only counted
// per side.
void Executor::handIn(Side side, int32_t buffer, uint32_t length) {
    if (buffer == kNullBuffer) {
        ++nullHeld_[static_cast<int>(side)];
        return;
    }
    // Each real hand-in uses up one serial, so a reused buffer gets newly generated content.
    fillContent(contentSeed_, serial_++, side, length, content_);
    target_.prepare(buffer, length, content_.data());
    Buffer& state = buffers_[buffer];
    state.held = true;
    state.handedThisStep = true;
    state.length = length;
}

// Packs an operation's outcome into an Event: who carries the operation kind and length the extra
// value, as describe reads them back. It goes straight into the trace, without the checks and
// triggers of hostEvent.
void Executor::record(OpKind kind, int32_t status, int32_t extra) {
    Event event;
    event.type = Event::Type::Result;
    event.who = static_cast<int32_t>(kind);
    event.value = status;
    event.length = static_cast<uint32_t>(extra);
    trace_.push_back(std::move(event));
}

void Executor::execute(const Op& op, const Event* cause) {
    // Relies on the order of OpKind: the operations that need a registered endpoint must stay
    // together from GetVersion to PutBlock. RePut is outside that range and tests its side itself.
    const bool sided = op.kind >= OpKind::GetVersion && op.kind <= OpKind::PutBlock;
    if (sided && !known_[static_cast<int>(op.side)]) return;
    ++operations_;
    // Counts operations run from inside a release, lookup, message, version or kind call. A null
    // cause marks the step's own operation.
    if (cause != nullptr && cause->type != Event::Type::Return &&
        cause->type != Event::Type::Invoke) {
        ++nestedInScript_;
    }
    const std::string what = formatOp(op);
    // The target call is made while the argument is evaluated, so the events it raises enter the
    // trace before its result.
    const auto expectOk = [&](int32_t status) {
        if (status != 0) violation(what + " returned " + std::to_string(status) + ", not 0");
        record(op.kind, status);
    };
    try {
        switch (op.kind) {
            case OpKind::RegisterScript: {
                // Set before the call, because registerScript may look up the callback at once and
                // issueHandle then judges the answer by this value.
                if (op.a == kServicesA || op.a == kServicesB) lookupAnswer_[op.a] = op.b;
                // Other services replace the held ones: the module forgets the handles they
                // gave out, since the host may have destroyed them. A lookup still running
                // gives its handle out after this and is not given up.
                if (op.a != holder_) {
                    // Runs from the back so that erasing an entry doesn't shift those still to be
                    // visited. The handleOf result is used unchecked because outstanding_ holds
                    // only issued handles.
                    for (size_t i = outstanding_.size(); i-- > 0;) {
                        const HandleId id = outstanding_[i];
                        HandleRecord& record = *handleOf(id.services, id.number);
                        if (id.services != holder_ || record.state != HandleState::Held) continue;
                        record.state = HandleState::GivenUp;
                        outstanding_.erase(outstanding_.begin() + static_cast<long>(i));
                    }
                }
                holder_ = op.a;
                const int32_t status = target_.registerScript(op.a, op.b);
                if (status != 0) violation(what + " returned " + std::to_string(status));
                record(op.kind, status);
                break;
            }
            case OpKind::RegisterEndpoint: {
                // An object whose registration is under way counts as registered once the
                // module has its kind (see hostEvent); each registration has its own.
                const int32_t outer = registering_;
                // This registration may run nested inside another one's callback. It starts with
                // no object in progress, and the outer object is put back once the call returns.
                registering_ = -1;
                const int32_t bound = target_.registerEndpoint(op.a);
                registering_ = outer;
                // The answer is one more than the side: 1 binds receive, side 0, and 2 binds
                // transmit, side 1. Other answers leave the known endpoints as they were.
                if (bound == 1 || bound == 2) {
                    const int side = bound - 1;
                    known_[side] = true;
                    boundHost_[side] = op.a;
                }
                record(op.kind, bound);
                break;
            }
            case OpKind::GetVersion: {
                int32_t version = 0;
                const int32_t status = target_.getVersion(op.side, version);
                // The version is the major number times 100 plus the minor: 102 / 100 = 1 and 102
                // % 100 = 2, so 1.2.
                if (status != 0 || version != 102) {
                    violation(what + " gave status " + std::to_string(status) + " and version " +
                              std::to_string(version / 100) + "." + std::to_string(version % 100) +
                              ", not 1.2");
                }
                record(op.kind, status, version);
                break;
            }
            case OpKind::CheckKind: {
                const int32_t status = target_.checkKind(op.side, op.a);
                const int32_t own = op.side == Side::Rx ? 0 : 1;
                const int32_t expected = op.a == own ? 0 : 11;
                if (status != expected) {
                    violation(what + " returned " + std::to_string(status) + ", not " +
                              std::to_string(expected));
                }
                record(op.kind, status);
                break;
            }
            case OpKind::Reserved:
                expectOk(target_.reserved(op.side, static_cast<uint32_t>(op.a)));
                break;
            case OpKind::Open: {
                const int32_t status = target_.open(op.side, op.a, static_cast<uint32_t>(op.b));
                // Both statuses are accepted here; whether the choice fits the arguments is not
                // judged, but the trace records it.
                if (status != 0 && status != 1) {
                    violation(what + " returned " + std::to_string(status) + ", neither 0 nor 1");
                }
                record(op.kind, status);
                break;
            }
            case OpKind::Close: expectOk(target_.close(op.side)); break;
            case OpKind::Start: expectOk(target_.start(op.side)); break;
            case OpKind::Stop: expectOk(target_.stop(op.side)); break;
            case OpKind::Shutdown: expectOk(target_.shutdown(op.side)); break;
            case OpKind::PutBlock: {
                const int32_t buffer = op.null ? kNullBuffer : pickFree(op.side, op.pick);
                if (!op.null && buffer == kNullBuffer) break;  // every buffer is with the module
                // A null buffer keeps the requested length since no memory stands behind it. A
                // real one is limited to its capacity.
                const uint32_t length = op.null ? op.length : std::min(op.length, kBufferCapacity);
                handIn(op.side, buffer, length);
                expectOk(target_.putBlock(op.side, buffer, length));
                break;
            }
            case OpKind::RePut: {
                // Applies only to the real buffer whose return triggered this operation. An
                // earlier trigger on the same event may already have handed it in again, hence the
                // test of held.
                if (cause == nullptr || cause->type != Event::Type::Return || cause->buffer < 0 ||
                    buffers_[cause->buffer].held) {
                    break;
                }
                const Side side = sideOfBuffer(cause->buffer);
                if (!known_[static_cast<int>(side)]) break;
                handIn(side, cause->buffer, std::min(op.length, kBufferCapacity));
                expectOk(
                    target_.putBlock(side, cause->buffer, std::min(op.length, kBufferCapacity)));
                break;
            }
            case OpKind::Mute:
                target_.mute(op.a, op.b);
                record(op.kind, 0);
                break;
            case OpKind::SetVolume:
                target_.setVolume(op.a);
                record(op.kind, 0);
                break;
        }
    } catch (const std::exception& e) {
        // An exception becomes a violation instead of ending the run. The operation then has no
        // result in the trace.
        violation("an exception left " + what + ": " + e.what());
    } catch (...) {
        violation("an exception left " + what);
    }
}

// Gives the side an object is bound to, or the side it is being registered for, or -1. An object
// replaced by a later registration no longer matches.
int32_t Executor::sideOfHost(int32_t hostObject) const {
    for (int side = 0; side < 2; ++side) {
        if (known_[side] && boundHost_[side] == hostObject) return side;
    }
    return hostObject == registering_ ? kindGiven(hostObject) : -1;
}

// An object that reports success without writing a kind counts as kind 0, receive. A failed query
// or a kind other than 0 and 1 gives -1. The argument indexes the profiles directly, so callers
// must pass a valid object.
int32_t Executor::kindGiven(int32_t hostObject) {
    const HostProfile& host = kHostProfiles[hostObject];
    const int32_t kind = host.writesKind ? host.kind : 0;
    return host.kindResult == 0 && (kind == 0 || kind == 1) ? kind : -1;
}

void Executor::checkReturn(const Event& event) {
    const std::string what = describe(event);
    if (event.buffer == kForeignBuffer) {
        violation(what + ": an address the host never handed in");
        return;
    }
    const int32_t hostSide = sideOfHost(event.who);
    if (hostSide < 0) {
        violation(what + ": that host object is not registered for any endpoint");
        return;
    }
    // Null buffers can't be told apart, so only their number per side is compared. On the transmit
    // side they must also come back with length 0.
    if (event.buffer == kNullBuffer) {
        if (nullHeld_[hostSide] == 0) {
            violation(what + ": more null buffers handed back than handed in");
        } else {
            --nullHeld_[hostSide];
        }
        if (hostSide == 1 && event.length != 0)
            violation(what + ": a null buffer with data to send");
        return;
    }
    const Side side = sideOfBuffer(event.buffer);
    if (static_cast<int>(side) != hostSide) {
        violation(what + ": a " + sideName(side) + " buffer handed to the " +
                  sideName(static_cast<Side>(hostSide)) + " host");
        return;
    }
    Buffer& buffer = buffers_[event.buffer];
    if (!buffer.held) {
        violation(what + ": the module does not hold that buffer (handed back twice?)");
        return;
    }
    // Cleared before the lengths are compared, so a wrong length doesn't also leave the buffer
    // counted as held. A buffer returned to the wrong side's host stays held.
    buffer.held = false;
    if (side == Side::Rx && event.length != buffer.length) {
        violation(what + ": received with length " + std::to_string(buffer.length));
    }
    // Receive buffers must come back with exactly their length, while transmit buffers may come
    // back with less: of 8 bytes, 0 or 6 is fine and 9 is a violation.
    if (side == Side::Tx && event.length > buffer.length) {
        violation(what + ": more than its size " + std::to_string(buffer.length));
    }
}

// Handle number 1 is at index 0. The pointer is good only until the next handle of the same
// services is issued, because that may move the records.
Executor::HandleRecord* Executor::handleOf(int32_t services, int32_t number) {
    if (services != kServicesA && services != kServicesB) return nullptr;
    std::vector<HandleRecord>& issued = handles_[static_cast<size_t>(services)];
    if (number <= 0 || static_cast<size_t>(number) > issued.size()) return nullptr;
    return &issued[static_cast<size_t>(number) - 1];
}

void Executor::forget(int32_t services, int32_t number) {
    for (size_t i = 0; i < outstanding_.size(); ++i) {
        if (outstanding_[i].services == services && outstanding_[i].number == number) {
            outstanding_.erase(outstanding_.begin() + static_cast<long>(i));
            return;
        }
    }
}

void Executor::issueHandle(const Event& event) {
    if (event.who != kServicesA && event.who != kServicesB) {
        violation(describe(event) + ": services the host never registered");
        return;
    }
    if (event.who != holder_) {
        violation(describe(event) + ": the module holds services " + servicesName(holder_));
    }
    std::vector<HandleRecord>& issued = handles_[static_cast<size_t>(event.who)];
    const bool gives = lookupAnswer_[event.who] == kAnswerHandle;
    // The next number is the count so far plus one: after two handles the third must be number 3.
    // A mismatch means the simulated host itself is at fault, so nothing is recorded.
    const int32_t next = static_cast<int32_t>(issued.size()) + 1;
    if (event.handle != (gives ? next : 0)) {
        violation(describe(event) + ": the host gave out " +
                  (gives ? handleName(event.who, next) : std::string("no handle")) +
                  ", a fault of the validator");
        return;
    }
    if (!gives) return;
    issued.push_back(HandleRecord{});
    outstanding_.push_back(HandleId{event.who, next});
}

// event.value names the services that gave the handle out and event.who those it was released
// through; the two must agree. Releasing during the lookup that produced the handle is allowed.
void Executor::checkRelease(const Event& event) {
    const std::string what = describe(event);
    HandleRecord* const record = handleOf(event.value, event.handle);
    if (record == nullptr) {
        violation(what + ": no services gave it out in this run");
        return;
    }
    switch (record->state) {
        case HandleState::Released:
            violation(what + ": released twice, first through services " +
                      servicesName(record->releasedThrough));
            return;
        case HandleState::GivenUp:
            violation(what + ": given up when services " + servicesName(event.value) +
                      " were replaced, which the host may have destroyed since");
            return;
        case HandleState::Looking:
        case HandleState::Held: break;
    }
    if (event.who != event.value) {
        violation(what + ": released through services other than those that gave it out");
    }
    // Marked released even when the wrong services were used, so the handle is not reported as
    // leaked as well.
    record->state = HandleState::Released;
    record->releasedThrough = event.who;
    forget(event.value, event.handle);
}

void Executor::checkInvoke(const Event& event) {
    const std::string what = describe(event);
    if (event.value != 0) violation(what + ": parameter block not a zero byte");
    const HandleRecord* const record = handleOf(event.who, event.handle);
    if (record == nullptr) {
        violation(what + ": no services gave it out in this run");
    } else if (record->state != HandleState::Held) {
        violation(
            what + ": the handle is not bound, it was " +
            (record->state == HandleState::Released ? "released" : "given up with its services"));
    } else if (event.who != holder_) {
        // Reached when services are replaced during their own lookup: the handle isn't given up,
        // becomes Held as the lookup returns, and yet belongs to services that are no longer the
        // holder.
        violation(what + ": a handle of services the module no longer holds");
    }
}

// Between calls at most one handle may be outstanding, and it must come from the current services.
// With two or more it is unclear which one leaked, so the first two are both named.
void Executor::checkHandles(const std::string& when) {
    if (outstanding_.size() > 1) {
        violation(when + " the module has released neither " +
                  handleName(outstanding_[0].services, outstanding_[0].number) + " nor " +
                  handleName(outstanding_[1].services, outstanding_[1].number) +
                  " and holds services " + servicesName(holder_) +
                  ", but it binds one callback: at least one leaked");
        return;
    }
    for (const HandleId& id : outstanding_) {
        if (id.services != holder_) {
            violation(when + " the module has not released " + handleName(id.services, id.number) +
                      " and holds services " + servicesName(holder_) + ": it leaked");
        }
    }
}

void Executor::hostEvent(Event&& event) {
    TriggerPoint point = TriggerPoint::Callback;
    switch (event.type) {
        case Event::Type::Return:
            ++callbacks_;
            checkReturn(event);
            // Transmit buffer ids start at kBuffersPerSide, so this adds up transmit lengths only.
            if (event.buffer >= kBuffersPerSide) bytesSent_ += event.length;
            break;
        case Event::Type::Invoke:
            ++callbacks_;
            checkInvoke(event);
            break;
        case Event::Type::Release:
            ++scriptCalls_;
            point = TriggerPoint::Release;
            checkRelease(event);
            break;
        case Event::Type::Lookup:
            ++scriptCalls_;
            point = TriggerPoint::Lookup;
            issueHandle(event);
            break;
        case Event::Type::Message:
            ++scriptCalls_;
            point = TriggerPoint::Message;
            if (event.value != 3) violation(describe(event) + ": message kind is not 3");
            if (!isSystemLine(event.text))
                violation(describe(event) + ": not a line of the system");
            break;
        case Event::Type::Version: point = TriggerPoint::Version; break;
        case Event::Type::Kind:
            point = TriggerPoint::Kind;
            // The module has the object's kind, and may hand buffers of that kind to it before
            // its registration returns (the relay it deferred meanwhile).
            if (event.who >= 0 && event.who < kHostObjects && kindGiven(event.who) >= 0) {
                registering_ = event.who;
            }
            break;
        case Event::Type::Result: break;
    }
    // The fields needed below are copied first, because moving the event into the trace leaves it
    // unusable.
    const Event::Type type = event.type;
    const int32_t buffer = event.buffer;
    const int32_t who = event.who;
    const int32_t handle = event.handle;
    trace_.push_back(std::move(event));
    if (step_ == nullptr || type == Event::Type::Result) return;
    // Counts from 1 per trigger point, with returns and invokes sharing Callback: at = 2 fires on
    // the step's second such call. Calls made by nested operations advance the same counts, so
    // each trigger fires at most once in a step and the recursion ends.
    const uint32_t at = ++stepCalls_[static_cast<size_t>(point)];
    Event cause;
    cause.type = type;
    cause.buffer = buffer;
    for (const Trigger& trigger : step_->nested) {
        if (trigger.point == point && trigger.at == at) execute(trigger.action, &cause);
    }
    // The lookup returns now: the module has the handle.
    if (type == Event::Type::Lookup) {
        // Looked up only now, since nested operations may have added records and moved them. A
        // handle released or given up meanwhile keeps that state.
        HandleRecord* const record = handleOf(who, handle);
        if (record != nullptr && record->state == HandleState::Looking)
            record->state = HandleState::Held;
    }
}

void Executor::checkBetweenCalls(const Step& step) {
    checkHandles("after " + formatOp(step.op));
    if (nullHeld_[0] != 0 || nullHeld_[1] != 0) {
        violation("after " + formatOp(step.op) + " the module keeps a null buffer");
        // Cleared after the report so that the next step is judged on its own null buffers.
        nullHeld_ = {0, 0};
    }
    if (step.op.kind != OpKind::Close) return;
    for (int i = 0; i < kBuffersPerSide; ++i) {
        const int32_t id = bufferId(step.op.side, i);
        // Buffers that nested operations handed in during the Close may stay with the module; only
        // those from earlier steps must have come back.
        if (buffers_[id].held && !buffers_[id].handedThisStep) {
            violation("after " + formatOp(step.op) + " the module still holds buffer " +
                      std::to_string(id) + ", handed in before the Close");
            return;
        }
    }
}

// Contents count too, so two events with the same describe text can still be unequal.
bool operator==(const Event& a, const Event& b) {
    return a.type == b.type && a.who == b.who && a.buffer == b.buffer && a.length == b.length &&
           a.value == b.value && a.handle == b.handle && a.text == b.text && a.bytes == b.bytes;
}

// The meaning of value depends on the type: a status for Result, the message kind for Message, and
// the services that gave out the handle for Release.
std::string describe(const Event& event) {
    std::ostringstream out;
    const auto buffer = [&] {
        if (event.buffer == kNullBuffer) return std::string("null");
        if (event.buffer == kForeignBuffer) return std::string("foreign address");
        const Side side = sideOfBuffer(event.buffer);
        // Transmit ids are shown relative to their side, so id kBuffersPerSide prints as tx#0.
        return std::string(side == Side::Rx ? "rx#" : "tx#") +
               std::to_string(side == Side::Rx ? event.buffer : event.buffer - kBuffersPerSide);
    };
    switch (event.type) {
        case Event::Type::Return:
            out << "ReturnBlock to "
                << (event.who >= 0 && event.who < kHostObjects ? kHostProfiles[event.who].name
                                                               : "?")
                << " of " << buffer() << " length " << event.length;
            break;
        case Event::Type::Invoke: out << "Invoke of " << handleName(event.who, event.handle); break;
        case Event::Type::Version:
        case Event::Type::Kind:
            out << (event.type == Event::Type::Version ? "GetVersion of " : "GetKind of ")
                << (event.who >= 0 && event.who < kHostObjects ? kHostProfiles[event.who].name
                                                               : "?");
            break;
        case Event::Type::Release:
            out << "ReleaseCallback on services " << servicesName(event.who) << " of "
                << handleName(event.value, event.handle);
            break;
        case Event::Type::Lookup:
            out << "LookupCallback on services " << servicesName(event.who) << " of " << event.text
                << ", answered with "
                << (event.handle > 0 ? handleName(event.who, event.handle)
                                     : std::string("no handle"));
            break;
        case Event::Type::Message:
            out << "WriteMessage(" << event.value << ") on services " << servicesName(event.who)
                << ": \"" << event.text << "\"";
            break;
        case Event::Type::Result: {
            Op op;
            op.kind = static_cast<OpKind>(event.who);
            // A Result doesn't store the side or the arguments. formatOp therefore runs on an
            // otherwise default Op, and only the bare operation name is kept: the text up to the
            // first space, without the "rx." prefix.
            std::string name = formatOp(op);
            name = name.substr(0, name.find(' '));
            if (name.rfind("rx.", 0) == 0) name = name.substr(3);
            out << name << " returned " << event.value;
            if (op.kind == OpKind::GetVersion) out << " with version " << event.length;
            break;
        }
    }
    return out.str();
}

}  // namespace validator
