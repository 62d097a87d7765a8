// One simulated host session against the module: loads it, registers script services and
// both stream endpoints, opens and starts both streams, feeds receive blocks and transmit
// buffers in the chosen interleaving while making the timeline's script calls, then stops,
// closes and shuts down both endpoints and unloads the module, accounting for every buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/stream_file.h"
#include "simulator/timeline.h"

namespace sim {

struct RunSettings {
    std::string modulePath;
    int32_t channels = 4;
    uint32_t latency = 3;
    uint32_t rxBlock = 512;      // bytes per receive block (the last one may be shorter)
    uint32_t txBlock = 512;      // bytes per transmit buffer
    uint32_t primeBuffers = 3;   // transmit buffers handed in before the first receive block
    std::string pattern = "rt";  // repeated: 'r' one receive block, 't' one transmit buffer
    std::vector<ScriptCall> timeline;
};

// A script call as it was made: before the receive block starting at `rxBytesFed`.
struct AppliedCall {
    ScriptCall call;
    uint64_t rxBytesFed = 0;
    bool ignored = false;  // out of the module's range: it changes nothing
    // The output byte from which the call is heard: the module applies a call to every byte
    // it copies after it, and bytes still queued in the module when the call is made come
    // out before `rxBytesFed`. Unknown while buffers it depends on were not handed back.
    std::optional<uint64_t> heardFrom;
};

// One invocation of the script callback OnMostStartTxStream.
struct StreamStart {
    uint64_t rxBytesFed = 0;   // receive bytes handed in when it ran
    uint64_t txBytesSent = 0;  // transmit bytes handed back for sending when it ran
};

struct RunReport {
    std::vector<AppliedCall> applied;
    std::vector<ScriptCall> notReached;  // calls later than the last receive block's start
    std::vector<StreamStart> starts;
    uint64_t rxBlocksIn = 0;
    uint64_t rxBytesIn = 0;
    uint64_t rxBlocksReturned = 0;
    uint64_t txBuffersIn = 0;
    uint64_t txReturnedWithData = 0;
    uint64_t txReturnedEmpty = 0;
    uint64_t txBytesOut = 0;  // bytes handed back for sending
    size_t heldAtEnd = 0;     // buffers the module still held after Shutdown
    // Buffers lost, returned twice, oversized, altered, or written out of bounds: the
    // first ones found, one line each, and how many there were in all.
    std::vector<std::string> faults;
    uint64_t faultCount = 0;
};

// Where a line of the host's output comes from.
enum class HostLine {
    Module,  // a diagnostic line the module wrote, which tells of a failure
    Event,   // the host's own account of a script call or an OnMostStartTxStream call
};

// What a host user sees while the session runs, and the stream as it passes.
struct RunListener {
    std::function<void(const std::string& line, HostLine kind)>
        line;                                    // one line of the host's output
    std::function<void(uint64_t fed)> progress;  // receive bytes fed, after each block
    std::function<void(const uint8_t* data, size_t size)> received;  // each receive block handed in
    std::function<void(const uint8_t* data, size_t size)>
        sent;  // each transmit buffer's data handed back
};

// The module file could not be loaded, or is no build of the module: it lacks an export or
// a script function the timeline calls, or its function table is malformed.
struct ModuleLoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Faults listed in the report one by one; the rest are counted.
constexpr size_t kFaultsListed = 10;

// Runs the session on the stream `input`. Fails with ModuleLoadError, before any stream is
// set up, when the module cannot be loaded or is no build of the module, and with
// std::runtime_error, one line, when it refuses a stream configuration, or the input or a
// listener fails; the endpoints are closed and shut down before that failure is reported.
// Buffer faults do not fail the run: they are listed in the report.
RunReport runModule(const RunSettings& settings, StreamSource& input, const RunListener& listener);

// Bytes per frame of a stream with `channels` synchronous channels.
inline uint32_t frameBytes(int32_t channels) { return static_cast<uint32_t>(channels); }

// The stream position in seconds of a byte offset.
double secondsAt(uint64_t byteOffset, int32_t channels, double frameRate);

}  // namespace sim
