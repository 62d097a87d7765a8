#include "simulator/module_run.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include "host/buffer_ledger.h"
#include "host/standin.h"
#include "simulator/text.h"

#if defined(_WIN32)
#include <windows.h>

#include "simulator/system_file.h"
#endif

namespace sim {

namespace {

using standin::HostEvent;

// Fill of a transmit buffer before it is handed in, so that bytes reported as filled but
// never written, or written but not reported, stand out.
constexpr uint8_t kUnwrittenFill = 0xEE;
// Guard bytes before and after every buffer handed in.
constexpr uint32_t kGuardBytes = 64;

// The script functions the timeline calls, as the host finds them in the function table.
standin::ScriptFunctions readFunctionTable(const standin::ModuleLibrary& module, bool needMute,
                                           bool needVolume) {
    const standin::ScriptFunctions found = module.scriptFunctions();
    const char* missing = needMute && found.mute == nullptr       ? standin::script_name::kMute
                          : needVolume && found.volume == nullptr ? standin::script_name::kVolume
                                                                  : nullptr;
    if (missing != nullptr) {
        throw std::runtime_error("module " + module.path() +
                                 ": the script function table lists no " + missing);
    }
    return found;
}

const char* endpointName(int32_t kind) { return kind == kOrvReceive ? "receive" : "transmit"; }

// A line the module wrote, in the UTF-8 the simulator prints, with what would not show as
// itself on one line escaped. The module writes the host's text: on Windows in the process's
// ANSI code page (UTF-8 where the program's manifest says so), elsewhere UTF-8.
std::string shownModuleLine(const std::string& line) {
#if defined(_WIN32)
    const int size =
        MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), wide.data(), size);
    return escapedForLine(narrowed(wide));
#else
    return escapedForLine(line);
#endif
}

// What came back with one hand-back of a transmit buffer.
struct TransmitReturn {
    bool held = false;  // a transmit buffer the module held
    uint64_t number = 0;
    uint32_t sent = 0;  // bytes it gave for sending
};

// Every buffer the host hands to the module, from pools the host reuses once a buffer is
// back, and what comes back: each buffer must return exactly once, through its own
// endpoint, with its guard bytes intact, a receive buffer unchanged, and nothing written
// into a buffer while the host has it.
class HostBuffers {
public:
    HostBuffers(RunReport& report, const RunListener& listener, uint32_t rxBlock)
        : report_(report), listener_(listener), ledger_(kGuardBytes), staging_(rxBlock) {}

    // A receive buffer holding the next bytes of `input` (at most `capacity`), which start
    // at stream offset `offset`; kNoBuffer at the end of the input.
    int32_t receiveBuffer(StreamSource& input, uint64_t offset, uint32_t capacity) {
        const auto length = static_cast<uint32_t>(input.read(staging_.data(), capacity));
        if (length == 0) return standin::BufferLedger::kNoBuffer;
        const int32_t id = take(kOrvReceive, capacity);
        reportUntouched(id, ledger_.fill(id, staging_.data(), length));
        handIn(id, offset);
        ++report_.rxBlocksIn;
        report_.rxBytesIn += length;
        outstandingRxBytes_ += length;
        return id;
    }

    // An empty transmit buffer of `size` bytes.
    uint8_t* transmitBuffer(uint32_t size) {
        const int32_t id = take(kOrvTransmit, size);
        reportUntouched(id, ledger_.fill(id, kUnwrittenFill, size));
        handIn(id, report_.txBuffersIn++);
        return ledger_.data(id);
    }

    uint8_t* data(int32_t id) { return ledger_.data(id); }
    uint32_t length(int32_t id) const { return ledger_.length(id); }

    // Accounts for one ReturnBlock; transmit data goes to the listener.
    TransmitReturn returned(int32_t kind, uint8_t* data, uint32_t length) {
        const int32_t id = ledger_.find(data);
        const standin::HandBack back = id == standin::BufferLedger::kNoBuffer
                                           ? standin::HandBack{}
                                           : ledger_.handBack(id, length);
        if (!back.held) {
            fault(std::string("a ") + endpointName(kind) +
                  " buffer came back that the module did not hold (returned twice or never "
                  "handed in)");
            return {};
        }
        const int32_t own = ledger_.kind(id);
        if (own != kind) {
            fault(std::string("a ") + endpointName(own) + " buffer came back through the " +
                  endpointName(kind) + " endpoint");
        }
        reportGuards(id, back.damage, "");
        free_[own].push_back(id);
        if (own == kOrvReceive) {
            ++report_.rxBlocksReturned;
            outstandingRxBytes_ -= ledger_.length(id);
            checkReceiveReturn(id, back.damage, length);
            return {};
        }
        return checkTransmitReturn(id, back.damage, length);
    }

    // Checks every buffer once the module is unloaded: guard bytes, receive buffers it still
    // held unchanged, and buffers handed back untouched since.
    void finalCheck() {
        for (int32_t id = 0; id < ledger_.size(); ++id) {
            const standin::BufferDamage damage = ledger_.sweep(id);
            if (!ledger_.held(id)) {
                reportUntouched(id, damage);
                continue;
            }
            reportGuards(id, damage, ", which it still held at the end");
            if (damage.inside != standin::BufferDamage::kIntact) {
                fault("the module changed " + describe(id) + ", which it still held at the end");
            }
        }
    }

    size_t outstanding() const {
        return ledger_.heldCount(kOrvReceive) + ledger_.heldCount(kOrvTransmit);
    }
    size_t outstandingTransmit() const { return ledger_.heldCount(kOrvTransmit); }
    uint64_t outstandingReceiveBytes() const { return outstandingRxBytes_; }

private:
    int32_t take(int32_t kind, uint32_t capacity) {
        std::vector<int32_t>& pool = free_[kind];
        if (!pool.empty() && ledger_.capacity(pool.back()) >= capacity) {
            const int32_t id = pool.back();
            pool.pop_back();
            return id;
        }
        const int32_t id = ledger_.add(kind, capacity);
        positions_.push_back(0);
        return id;
    }

    void handIn(int32_t id, uint64_t position) {
        positions_[static_cast<size_t>(id)] = position;
        ledger_.handIn(id);
    }

    void reportGuards(int32_t id, const standin::BufferDamage& damage, const char* when) {
        if (damage.before != standin::BufferDamage::kIntact) {
            fault("the module wrote before the start of " + describe(id) + when);
        }
        if (damage.after != standin::BufferDamage::kIntact) {
            fault("the module wrote past the end of " + describe(id) + when);
        }
    }

    // A buffer back with the host must keep what it held when it came back.
    void reportUntouched(int32_t id, const standin::BufferDamage& damage) {
        if (damage.any()) fault("the module wrote into " + describe(id) + " after handing it back");
    }

    void checkReceiveReturn(int32_t id, const standin::BufferDamage& damage, uint32_t length) {
        if (length != ledger_.length(id)) {
            fault(describe(id) + " came back with length " + std::to_string(length) +
                  " instead of " + std::to_string(ledger_.length(id)));
        }
        if (damage.inside != standin::BufferDamage::kIntact)
            fault("the module changed " + describe(id));
    }

    TransmitReturn checkTransmitReturn(int32_t id, const standin::BufferDamage& damage,
                                       uint32_t length) {
        TransmitReturn result{true, positions_[static_cast<size_t>(id)], 0};
        if (length > ledger_.length(id)) {
            fault(describe(id) + " came back with length " + std::to_string(length));
            return result;
        }
        // A buffer handed back with data holds nothing past it; one handed back empty may
        // have been filled and then not sent (at Stop).
        if (damage.inside != standin::BufferDamage::kIntact) {
            fault("the module wrote past the " + counted(length, "byte") + " it handed back in " +
                  describe(id));
        }
        if (length == 0) {
            ++report_.txReturnedEmpty;
            return result;
        }
        ++report_.txReturnedWithData;
        report_.txBytesOut += length;
        result.sent = length;
        if (listener_.sent) listener_.sent(ledger_.data(id), length);
        return result;
    }

    std::string describe(int32_t id) const {
        const uint64_t position = positions_[static_cast<size_t>(id)];
        const uint32_t length = ledger_.length(id);
        if (ledger_.kind(id) == kOrvReceive) {
            return "the receive block at stream byte " + std::to_string(position) + " (" +
                   counted(length, "byte") + ")";
        }
        return "transmit buffer " + std::to_string(position + 1) + " (" + counted(length, "byte") +
               ")";
    }

    void fault(std::string text) {
        if (report_.faults.size() < kFaultsListed) report_.faults.push_back(std::move(text));
        ++report_.faultCount;
    }

    RunReport& report_;
    const RunListener& listener_;
    standin::BufferLedger ledger_;
    std::vector<uint8_t> staging_;
    // Per buffer: receive, the stream offset of its bytes; transmit, its number from 0.
    std::vector<uint64_t> positions_;
    std::vector<int32_t> free_[2];
    uint64_t outstandingRxBytes_ = 0;
};

// A call whose output position waits for transmit buffers the module filled before it but
// still holds (pre-buffering): the bytes they carry come first in the output.
struct PendingCall {
    size_t applied;     // index into the report's calls
    uint64_t before;    // transmit buffers handed in before the call
    size_t waiting;     // of those, still held by the module
    uint64_t position;  // output bytes from those handed back so far
};

// The host side of the session.
class Session {
public:
    Session(const RunSettings& settings, StreamSource& input, const RunListener& listener,
            RunReport& report)
        : settings_(settings),
          input_(input),
          listener_(listener),
          report_(report),
          ledger_(report, listener, settings.rxBlock) {
        try {
            host_ = std::make_unique<standin::Host>(settings.modulePath);
        } catch (const std::runtime_error& e) {
            throw ModuleLoadError(e.what());
        }
        host_->rxHost.onReturn = [this](uint8_t* data, uint32_t length) {
            inCallback([&] { ledger_.returned(kOrvReceive, data, length); });
        };
        host_->txHost.onReturn = [this](uint8_t* data, uint32_t length) {
            inCallback([&] { transmitReturned(ledger_.returned(kOrvTransmit, data, length)); });
        };
        host_->script.callback.onInvoke = [this] {
            report_.starts.push_back(StreamStart{fed_, report_.txBytesOut});
        };
    }

    void run() {
        connect();
        try {
            feed();
        } catch (...) {
            finish();
            throw;
        }
        finish();
    }

private:
    // Registration and stream set-up as the host makes them; a refusal closes and shuts
    // down whatever was set up and fails.
    void connect() {
        const standin::ModuleLibrary& module = host_->module();
        bool needMute = false;
        bool needVolume = false;
        for (const ScriptCall& call : settings_.timeline) {
            (call.function == ScriptCall::Function::Mute ? needMute : needVolume) = true;
        }
        try {
            module.requireSymbol(standin::export_name::kRegisterAt);
            module.requireSymbol(standin::export_name::kRegisterOrv);
            module.requireSymbol(standin::export_name::kFunctionTable);
            functions_ = readFunctionTable(module, needMute, needVolume);
        } catch (const std::runtime_error& e) {
            throw ModuleLoadError(e.what());
        }

        const int32_t registered = host_->registerScript();
        drainLog();
        if (registered != 0) {
            throw std::runtime_error("RegisterATDLL refused the script services (result " +
                                     std::to_string(registered) + ")");
        }
        host_->registerEndpoints();
        const int32_t rxOpen = host_->rx->Open(settings_.channels, 0, settings_.latency, 0, 0);
        drainLog();
        const int32_t txOpen =
            rxOpen == 0 ? host_->tx->Open(settings_.channels, 0, settings_.latency, 0, 0) : 0;
        drainLog();
        if (rxOpen != 0 || txOpen != 0) {
            finish();
            throw std::runtime_error(std::string("the ") + (rxOpen != 0 ? "receive" : "transmit") +
                                     " endpoint refused Open with " +
                                     counted(static_cast<uint64_t>(settings_.channels), "channel") +
                                     " and latency " + std::to_string(settings_.latency) +
                                     " (status " + std::to_string(rxOpen != 0 ? rxOpen : txOpen) +
                                     ")");
        }
        host_->rx->Start(0, 0, 0, 0);
        host_->tx->Start(0, 0, 0, 0);
        drainLog();
    }

    void feed() {
        for (uint32_t i = 0; i < settings_.primeBuffers; ++i) putTransmit();
        while (!input_.atEnd()) {
            for (char step : settings_.pattern) {
                if (step == 't') {
                    putTransmit();
                } else if (!input_.atEnd()) {
                    makeDueCalls();
                    putReceive();
                    if (listener_.progress) listener_.progress(fed_);
                }
            }
        }
        for (size_t i = nextCall_; i < settings_.timeline.size(); ++i) {
            report_.notReached.push_back(settings_.timeline[i]);
        }
        // Received data the module still holds goes out as transmit buffers arrive; each
        // buffer takes at least one byte, so the bound is only reached by a module that
        // keeps receive blocks for good.
        const uint64_t bound =
            ledger_.outstandingReceiveBytes() / settings_.txBlock + ledger_.outstanding() + 8;
        for (uint64_t i = 0; i < bound && ledger_.outstandingReceiveBytes() > 0; ++i) putTransmit();
    }

    // Stop, Close and Shutdown of both endpoints, then the module is unloaded and every
    // buffer checked once more.
    void finish() {
        if (finished_) return;
        finished_ = true;
        if (host_->rx != nullptr && host_->tx != nullptr) {
            host_->rx->Stop(0, 0, 0, 0);
            host_->tx->Stop(0, 0, 0, 0);
            drainLog();
            host_->rx->Close();
            host_->tx->Close();
            drainLog();
            host_->rx->Shutdown();
            host_->tx->Shutdown();
            drainLog();
        }
        report_.heldAtEnd = ledger_.outstanding();
        host_->unload();
        if (!host_->log.events.empty()) {
            ledgerFault("the module called the host while it was unloaded");
        }
        host_->log.clear();
        ledger_.finalCheck();
        flushLines(true);
    }

    void ledgerFault(std::string text) {
        if (report_.faults.size() < kFaultsListed) report_.faults.push_back(std::move(text));
        ++report_.faultCount;
    }

    void makeDueCalls() {
        const std::vector<ScriptCall>& timeline = settings_.timeline;
        while (nextCall_ < timeline.size() && positionOf(timeline[nextCall_]) <= fed_) {
            const ScriptCall& call = timeline[nextCall_++];
            if (call.function == ScriptCall::Function::SetVolume) {
                functions_.volume(call.first);
            } else {
                functions_.mute(call.first, call.second);
            }
            AppliedCall applied{call, fed_, ignoredByModule(call), std::nullopt};
            // With no received data left in the module, everything fed was copied before
            // the call. Otherwise the module has no empty transmit buffer left (it fills
            // them as long as data is queued), so the buffers it holds are filled ones,
            // waiting to be sent, and their bytes precede the call's effect.
            if (ledger_.outstandingReceiveBytes() == 0) {
                applied.heardFrom = fed_;
            } else if (ledger_.outstandingTransmit() == 0) {
                applied.heardFrom = report_.txBytesOut;
            } else {
                pending_.push_back(PendingCall{report_.applied.size(), report_.txBuffersIn,
                                               ledger_.outstandingTransmit(), report_.txBytesOut});
            }
            report_.applied.push_back(applied);
            lines_.push_back(QueuedLine{stamp(fed_) + describeCall(call), HostLine::Event,
                                        report_.applied.size() - 1});
            drainLog();
        }
    }

    void transmitReturned(const TransmitReturn& back) {
        if (!back.held) return;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (back.number < it->before) {
                it->position += back.sent;
                if (--it->waiting == 0) {
                    report_.applied[it->applied].heardFrom = it->position;
                    it = pending_.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }

    uint64_t positionOf(const ScriptCall& call) const {
        const auto frames =
            static_cast<uint64_t>(std::llround(call.seconds * input_.format().frameRate));
        return frames * frameBytes(settings_.channels);
    }

    void putReceive() {
        const int32_t id = ledger_.receiveBuffer(input_, fed_, settings_.rxBlock);
        if (id == standin::BufferLedger::kNoBuffer) return;
        const uint32_t length = ledger_.length(id);
        fed_ += length;
        if (listener_.received) listener_.received(ledger_.data(id), length);
        host_->rx->PutBlock(ledger_.data(id), length, 0, 0, 0, 0);
        drainLog();
    }

    void putTransmit() {
        host_->tx->PutBlock(ledger_.transmitBuffer(settings_.txBlock), settings_.txBlock, 0, 0, 0,
                            0);
        drainLog();
    }

    // Runs the host's part of a callback from the module. What it throws must not unwind
    // through the module: it waits until the module's call has returned (drainLog).
    template <class Work>
    void inCallback(Work&& work) noexcept {
        if (failure_) return;
        try {
            work();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    // Shows the module's diagnostic lines and script callback invocations of the last call,
    // and fails with what a callback threw during it.
    void drainLog() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        for (const HostEvent& event : host_->log.events) {
            if (event.kind == HostEvent::Kind::WriteMessage) {
                const std::string text = shownModuleLine(event.text);
                say(event.status == kTarqMessageKind
                        ? text
                        : "[kind " + std::to_string(event.status) + "] " + text,
                    HostLine::Module);
            } else if (event.kind == HostEvent::Kind::Invoke &&
                       startsShown_ < report_.starts.size()) {
                const StreamStart& start = report_.starts[startsShown_++];
                say(stamp(start.rxBytesFed) + "OnMostStartTxStream (receive bytes fed " +
                        std::to_string(start.rxBytesFed) + ", transmit bytes sent " +
                        std::to_string(start.txBytesSent) + ")",
                    HostLine::Event);
            }
        }
        host_->log.clear();
        flushLines(false);
    }

    std::string stamp(uint64_t position) const {
        char text[40];
        std::snprintf(text, sizeof text, "[%9.3f s] ",
                      secondsAt(position, settings_.channels, input_.format().frameRate));
        return text;
    }

    void say(const std::string& line, HostLine kind) {
        lines_.push_back(QueuedLine{line, kind, kNoCall});
        flushLines(false);
    }

    // Shows the lines in order; a call's line waits until its output position is known,
    // and the lines after it wait with it (at the end, it goes out as it is).
    void flushLines(bool last) {
        while (!lines_.empty()) {
            const QueuedLine& line = lines_.front();
            std::string text = line.text;
            if (line.call != kNoCall) {
                const AppliedCall& applied = report_.applied[line.call];
                if (!applied.ignored && !applied.heardFrom && !last) return;
                text += callOutcome(applied);
            }
            if (listener_.line) listener_.line(text, line.kind);
            lines_.pop_front();
        }
    }

    std::string callOutcome(const AppliedCall& applied) const {
        if (applied.ignored) {
            return applied.call.function == ScriptCall::Function::SetVolume
                       ? ", ignored by the module (volume 0 to 150)"
                       : ", ignored by the module (channel 0 to 2)";
        }
        if (!applied.heardFrom)
            return ", heard from an unknown output position (transmit buffers were kept)";
        char text[64];
        std::snprintf(text, sizeof text, ", heard from output %.3f s",
                      secondsAt(*applied.heardFrom, settings_.channels, input_.format().frameRate));
        return text;
    }

    static constexpr size_t kNoCall = static_cast<size_t>(-1);
    struct QueuedLine {
        std::string text;
        HostLine kind;
        size_t call;  // a call's line: index into the report's calls
    };

    const RunSettings& settings_;
    StreamSource& input_;
    const RunListener& listener_;
    RunReport& report_;
    HostBuffers ledger_;
    std::unique_ptr<standin::Host> host_;
    standin::ScriptFunctions functions_;
    uint64_t fed_ = 0;
    size_t nextCall_ = 0;
    size_t startsShown_ = 0;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::vector<PendingCall> pending_;
    std::deque<QueuedLine> lines_;
};

}  // namespace

double secondsAt(uint64_t byteOffset, int32_t channels, double frameRate) {
    return static_cast<double>(byteOffset) / frameBytes(channels) / frameRate;
}

RunReport runModule(const RunSettings& settings, StreamSource& input, const RunListener& listener) {
    RunReport report;
    Session session(settings, input, listener, report);
    session.run();
    return report;
}

}  // namespace sim
