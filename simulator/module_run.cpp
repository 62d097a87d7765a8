#include "simulator/module_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "host/standin.h"

namespace sim {

namespace {

using standin::HostEvent;

// Fill of a transmit buffer before it is handed in, so that bytes reported as filled but
// never written stand out.
constexpr uint8_t kUnwrittenFill = 0xEE;

// The script functions the timeline calls, as the host finds them in the function table.
standin::ScriptFunctions readFunctionTable(const standin::ModuleLibrary& module, bool needMute, bool needVolume) {
    const standin::ScriptFunctions found = module.scriptFunctions();
    const char* missing = needMute && found.mute == nullptr       ? standin::scriptName::kMute
                          : needVolume && found.volume == nullptr ? standin::scriptName::kVolume
                                                                  : nullptr;
    if (missing != nullptr) {
        throw std::runtime_error("module " + module.path() + ": the script function table lists no " + missing);
    }
    return found;
}

const char* endpointName(int32_t kind) { return kind == kOrvReceive ? "receive" : "transmit"; }

// Every buffer the host handed to the module, from pools the host reuses once a buffer is
// back, and what came back: each buffer must return exactly once, through its own endpoint.
class BufferLedger {
public:
    BufferLedger(const StreamData& input, RunReport& report) : input_(input), report_(report) {
        report_.output.reserve(input.bytes.size());
    }

    // A receive buffer holding the input bytes at `offset`, `length` of them.
    uint8_t* receiveBuffer(uint64_t offset, uint32_t length, uint32_t capacity) {
        uint8_t* data = take(kOrvReceive, capacity, length, offset);
        std::memcpy(data, input_.bytes.data() + offset, length);
        ++report_.rxBlocksIn;
        report_.rxBytesIn += length;
        return data;
    }

    // An empty transmit buffer of `size` bytes.
    uint8_t* transmitBuffer(uint32_t size) {
        uint8_t* data = take(kOrvTransmit, size, size, 0);
        std::memset(data, kUnwrittenFill, size);
        ++report_.txBuffersIn;
        return data;
    }

    // Accounts for one ReturnBlock; transmit data goes to the output.
    void returned(int32_t kind, uint8_t* data, uint32_t length) {
        const auto found = records_.find(data);
        if (found == records_.end() || !found->second.outstanding) {
            fault(std::string("a ") + endpointName(kind) + " buffer came back that the module did not hold"
                  " (returned twice or never handed in)");
            return;
        }
        Record& record = found->second;
        if (record.kind != kind) {
            fault(std::string("a ") + endpointName(record.kind) + " buffer came back through the " +
                  endpointName(kind) + " endpoint");
        }
        record.outstanding = false;
        --outstanding_;
        free_[record.kind].push_back(data);
        if (record.kind == kOrvReceive) {
            ++report_.rxBlocksReturned;
            checkReceiveReturn(record, data, length);
        } else {
            checkTransmitReturn(record, data, length);
        }
    }

    size_t outstanding() const { return outstanding_; }
    uint64_t outstandingReceiveBytes() const { return outstandingRxBytes_; }

private:
    struct Record {
        int32_t kind;
        uint32_t length;  // as handed in
        uint64_t offset;  // receive: the input offset of its bytes
        bool outstanding;
    };

    uint8_t* take(int32_t kind, uint32_t capacity, uint32_t length, uint64_t offset) {
        std::vector<uint8_t*>& pool = free_[kind];
        uint8_t* data = nullptr;
        if (!pool.empty() && capacities_[pool.back()] >= capacity) {
            data = pool.back();
            pool.pop_back();
        } else {
            storage_.push_back(std::make_unique<uint8_t[]>(capacity));
            data = storage_.back().get();
            capacities_[data] = capacity;
        }
        records_[data] = Record{kind, length, offset, true};
        ++outstanding_;
        if (kind == kOrvReceive) outstandingRxBytes_ += length;
        return data;
    }

    void checkReceiveReturn(const Record& record, const uint8_t* data, uint32_t length) {
        outstandingRxBytes_ -= record.length;
        if (length != record.length) {
            fault("the receive block at stream byte " + std::to_string(record.offset) + " came back with length " +
                  std::to_string(length) + " instead of " + std::to_string(record.length));
        }
        if (std::memcmp(data, input_.bytes.data() + record.offset, record.length) != 0) {
            fault("the module changed the receive block at stream byte " + std::to_string(record.offset));
        }
    }

    void checkTransmitReturn(const Record& record, const uint8_t* data, uint32_t length) {
        if (length > record.length) {
            fault("a transmit buffer of " + std::to_string(record.length) + " bytes came back with length " +
                  std::to_string(length));
            return;
        }
        if (length == 0) {
            ++report_.txReturnedEmpty;
            return;
        }
        ++report_.txReturnedWithData;
        report_.txBytesOut += length;
        report_.output.insert(report_.output.end(), data, data + length);
    }

    void fault(std::string text) { report_.faults.push_back(std::move(text)); }

    const StreamData& input_;
    RunReport& report_;
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
    std::unordered_map<const uint8_t*, uint32_t> capacities_;
    std::unordered_map<const uint8_t*, Record> records_;
    std::vector<uint8_t*> free_[2];
    size_t outstanding_ = 0;
    uint64_t outstandingRxBytes_ = 0;
};

// The host side of the session.
class Session {
public:
    Session(const RunSettings& settings, const StreamData& input, const RunListener& listener, RunReport& report)
        : settings_(settings), input_(input), listener_(listener), report_(report), ledger_(input, report),
          host_(settings.modulePath) {
        host_.rxHost.onReturn = [this](uint8_t* data, uint32_t length) {
            inCallback([&] { ledger_.returned(kOrvReceive, data, length); });
        };
        host_.txHost.onReturn = [this](uint8_t* data, uint32_t length) {
            inCallback([&] { ledger_.returned(kOrvTransmit, data, length); });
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
        const standin::ModuleLibrary& module = host_.module();
        module.requireSymbol(standin::exportName::kRegisterAt);
        module.requireSymbol(standin::exportName::kRegisterOrv);
        module.requireSymbol(standin::exportName::kFunctionTable);
        bool needMute = false;
        bool needVolume = false;
        for (const ScriptCall& call : settings_.timeline) {
            (call.function == ScriptCall::Function::Mute ? needMute : needVolume) = true;
        }
        functions_ = readFunctionTable(module, needMute, needVolume);

        const int32_t registered = host_.registerScript();
        drainLog();
        if (registered != 0) {
            throw std::runtime_error("RegisterATDLL refused the script services (result " +
                                     std::to_string(registered) + ")");
        }
        host_.registerEndpoints();
        const int32_t rxOpen = host_.rx->Open(settings_.channels, 0, settings_.latency, 0, 0);
        drainLog();
        const int32_t txOpen = rxOpen == 0 ? host_.tx->Open(settings_.channels, 0, settings_.latency, 0, 0) : 0;
        drainLog();
        if (rxOpen != 0 || txOpen != 0) {
            finish();
            throw std::runtime_error(std::string("the ") + (rxOpen != 0 ? "receive" : "transmit") +
                                     " endpoint refused Open with " + std::to_string(settings_.channels) +
                                     " channels and latency " + std::to_string(settings_.latency) + " (status " +
                                     std::to_string(rxOpen != 0 ? rxOpen : txOpen) + ")");
        }
        host_.rx->Start(0, 0, 0, 0);
        host_.tx->Start(0, 0, 0, 0);
        drainLog();
    }

    void feed() {
        for (uint32_t i = 0; i < settings_.primeBuffers; ++i) putTransmit();
        const uint64_t total = input_.bytes.size();
        while (fed_ < total) {
            for (char step : settings_.pattern) {
                if (step == 't') {
                    putTransmit();
                } else if (fed_ < total) {
                    makeDueCalls();
                    putReceive();
                    if (listener_.progress) listener_.progress(fed_, total);
                }
            }
        }
        for (size_t i = nextCall_; i < settings_.timeline.size(); ++i) {
            report_.notReached.push_back(settings_.timeline[i]);
        }
        // Received data the module still holds goes out as transmit buffers arrive; each
        // buffer takes at least one byte, so the bound is only reached by a module that
        // keeps receive blocks for good.
        const uint64_t bound = ledger_.outstandingReceiveBytes() / settings_.txBlock + ledger_.outstanding() + 8;
        for (uint64_t i = 0; i < bound && ledger_.outstandingReceiveBytes() > 0; ++i) putTransmit();
    }

    // Stop, Close and Shutdown of both endpoints, then the module is unloaded.
    void finish() {
        if (finished_) return;
        finished_ = true;
        if (host_.rx != nullptr && host_.tx != nullptr) {
            host_.rx->Stop(0, 0, 0, 0);
            host_.tx->Stop(0, 0, 0, 0);
            drainLog();
            host_.rx->Close();
            host_.tx->Close();
            drainLog();
            host_.rx->Shutdown();
            host_.tx->Shutdown();
            drainLog();
        }
        report_.heldAtEnd = ledger_.outstanding();
        host_.unload();
        if (!host_.log.events.empty()) report_.faults.push_back("the module called the host while it was unloaded");
        host_.log.clear();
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
            report_.applied.push_back(AppliedCall{call, fed_});
            say(stamp(fed_) + describeCall(call));
            drainLog();
        }
    }

    uint64_t positionOf(const ScriptCall& call) const {
        const auto frames = static_cast<uint64_t>(std::llround(call.seconds * input_.frameRate));
        return frames * frameBytes(settings_.channels);
    }

    void putReceive() {
        const uint32_t length = static_cast<uint32_t>(
            std::min<uint64_t>(settings_.rxBlock, input_.bytes.size() - fed_));
        uint8_t* data = ledger_.receiveBuffer(fed_, length, settings_.rxBlock);
        fed_ += length;
        host_.rx->PutBlock(data, length, 0, 0, 0, 0);
        drainLog();
    }

    void putTransmit() {
        host_.tx->PutBlock(ledger_.transmitBuffer(settings_.txBlock), settings_.txBlock, 0, 0, 0, 0);
        drainLog();
    }

    // Runs the host's part of a callback from the module. What it throws must not unwind
    // through the module: it waits until the module's call has returned (drainLog).
    template <class Work>
    void inCallback(Work&& work) noexcept {
        if (pending_) return;
        try {
            work();
        } catch (...) {
            pending_ = std::current_exception();
        }
    }

    // Shows the module's diagnostic lines and script callback invocations of the last call,
    // and fails with what a callback threw during it.
    void drainLog() {
        if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
        for (const HostEvent& event : host_.log.events) {
            if (event.kind == HostEvent::Kind::WriteMessage) {
                say(event.status == kTarqMessageKind ? event.text
                                                     : "[kind " + std::to_string(event.status) + "] " + event.text);
            } else if (event.kind == HostEvent::Kind::Invoke) {
                const uint64_t sent = report_.output.size();
                report_.starts.push_back(StreamStart{fed_, sent});
                say(stamp(fed_) + "OnMostStartTxStream (receive bytes fed " + std::to_string(fed_) +
                    ", transmit bytes sent " + std::to_string(sent) + ")");
            }
        }
        host_.log.clear();
    }

    std::string stamp(uint64_t position) const {
        char text[40];
        std::snprintf(text, sizeof text, "[%9.3f s] ", secondsAt(position, settings_.channels, input_.frameRate));
        return text;
    }

    void say(const std::string& line) const {
        if (listener_.line) listener_.line(line);
    }

    const RunSettings& settings_;
    const StreamData& input_;
    const RunListener& listener_;
    RunReport& report_;
    BufferLedger ledger_;
    standin::Host host_;
    standin::ScriptFunctions functions_;
    uint64_t fed_ = 0;
    size_t nextCall_ = 0;
    bool finished_ = false;
    std::exception_ptr pending_;
};

}  // namespace

double secondsAt(uint64_t byteOffset, int32_t channels, double frameRate) {
    return static_cast<double>(byteOffset) / frameBytes(channels) / frameRate;
}

RunReport runModule(const RunSettings& settings, const StreamData& input, const RunListener& listener) {
    RunReport report;
    Session session(settings, input, listener, report);
    session.run();
    return report;
}

}  // namespace sim
