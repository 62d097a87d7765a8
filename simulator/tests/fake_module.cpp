// A module with the real module's binary interface that mishandles buffers in one chosen
// way, so that the simulator's checks of what comes back can be seen to work:
//   FAKE_KEEPS     keeps the first receive block for good;
//   FAKE_TWICE     hands the first receive block back twice;
//   FAKE_BARE      exports RegisterORVDLL only;
//   FAKE_OVERRUN   fills every transmit buffer and writes one byte past its end;
//   FAKE_UNDERRUN  writes one byte before the start of every receive block;
//   FAKE_SCRIBBLE  changes the first byte of every receive block;
//   FAKE_LATE      writes into the last receive block, after handing it back, when the
//                  next transmit buffer comes;
//   FAKE_TAIL      writes every transmit buffer whole and hands it back with half;
//   FAKE_LONG      relays each receive block into a waiting transmit buffer one byte
//                  long, reading past the block and writing past the buffer.
// Otherwise it hands every buffer straight back (transmit buffers empty), and its script
// function table lists the mute function only.
#include <cstring>
#include <deque>
#include <utility>

#include "interfaces/orv_api.h"
#include "interfaces/tarq_api.h"
#include "interfaces/tarq_functions.h"

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

#if defined(FAKE_KEEPS)
constexpr bool kKeepsFirst = true;
#else
constexpr bool kKeepsFirst = false;
#endif
#if defined(FAKE_TWICE)
constexpr bool kReturnsFirstTwice = true;
#else
constexpr bool kReturnsFirstTwice = false;
#endif

enum class Scribble { None, Overrun, Underrun, Receive, Late, Tail, Long };
#if defined(FAKE_OVERRUN)
constexpr Scribble kScribble = Scribble::Overrun;
#elif defined(FAKE_UNDERRUN)
constexpr Scribble kScribble = Scribble::Underrun;
#elif defined(FAKE_SCRIBBLE)
constexpr Scribble kScribble = Scribble::Receive;
#elif defined(FAKE_LATE)
constexpr Scribble kScribble = Scribble::Late;
#elif defined(FAKE_TAIL)
constexpr Scribble kScribble = Scribble::Tail;
#elif defined(FAKE_LONG)
constexpr Scribble kScribble = Scribble::Long;
#else
constexpr Scribble kScribble = Scribble::None;
#endif

uint8_t* lastReceived = nullptr;
// FAKE_LONG: transmit buffers waiting for data, oldest first.
std::deque<std::pair<uint8_t*, uint32_t>> waiting;

class FakeEndpoint;
FakeEndpoint& txFake();

class FakeEndpoint final : public IOrvApi {
public:
    explicit FakeEndpoint(int32_t kind) : kind_(kind) {}

    int32_t ORV_CALL GetVersion(int32_t* major, int32_t* minor) override {
        *major = 1;
        *minor = 2;
        return 0;
    }
    int32_t ORV_CALL CheckKind(int32_t kind) override { return kind == kind_ ? 0 : 11; }
    int32_t ORV_CALL Shutdown() override { return 0; }
    int32_t ORV_CALL Open(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
        lastReceived = nullptr;
        waiting.clear();
        return 0;
    }
    int32_t ORV_CALL Close() override {
        if (kind_ == kOrvTransmit) {
            for (const auto& buffer : waiting) host->ReturnBlock(0, buffer.first, 0);
            waiting.clear();
        }
        return 0;
    }
    int32_t ORV_CALL Start(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t ORV_CALL Stop(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    int32_t ORV_CALL PutBlock(uint8_t* data, uint32_t length, uint32_t, uint32_t, uint32_t,
                              uint32_t) override {
        if (kind_ == kOrvTransmit && kScribble == Scribble::Long) {
            waiting.emplace_back(data, length);
            return 0;
        }
        if (kScribble == Scribble::Long && !waiting.empty()) {
            const auto [buffer, size] = waiting.front();
            waiting.pop_front();
            const uint32_t n = length < size ? length : size;
            std::memcpy(buffer, data, n + 1);
            txFake().host->ReturnBlock(0, buffer, n);
        }
        if (kind_ == kOrvTransmit) {
            if (kScribble == Scribble::Late && lastReceived != nullptr) {
                lastReceived[0] ^= 0x55;
                lastReceived = nullptr;
            }
            if (kScribble == Scribble::Overrun) {
                std::memset(data, 0x11, length + 1);
                host->ReturnBlock(0, data, length);
                return 0;
            }
            if (kScribble == Scribble::Tail) {
                std::memset(data, 0x22, length);
                host->ReturnBlock(0, data, length / 2);
                return 0;
            }
            host->ReturnBlock(0, data, 0);
            return 0;
        }
        if (kScribble == Scribble::Underrun) data[-1] = 0x33;
        if (kScribble == Scribble::Receive) data[0] ^= 0x44;
        lastReceived = data;
        const bool first = blocks_++ == 0;
        if (first && kKeepsFirst) return 0;
        host->ReturnBlock(0, data, length);
        if (first && kReturnsFirstTwice) host->ReturnBlock(0, data, length);
        return 0;
    }
    int32_t ORV_CALL Reserved(uint32_t) override { return 0; }

    IOrvHost* host = nullptr;

private:
    int32_t kind_;
    int blocks_ = 0;
};

FakeEndpoint rxEndpoint(kOrvReceive);
FakeEndpoint txEndpoint(kOrvTransmit);

FakeEndpoint& txFake() { return txEndpoint; }

#if !defined(FAKE_BARE)
void ORV_CALL fakeMute(int32_t, int32_t) {}

const char kEmpty[] = "";
const char kCategory[] = "MOST streaming";
const char kMuteHint[] = "Mute Tx Streaming";
const char kMuteName[] = "mute";
const char kChannelName[] = "channel";

const TarqFunctionEntry kTable[3] = {
    {"ATDLL_VERSION",
     reinterpret_cast<const void*>(1),
     kEmpty,
     kEmpty,
     kTarqTableVersionMark,
     {},
     {},
     {}},
    {"OrvaneRx2TxMute",
     reinterpret_cast<const void*>(&fakeMute),
     kCategory,
     kMuteHint,
     2,
     "LL",
     {},
     {kMuteName, kChannelName}},
    {},
};
#endif

}  // namespace

extern "C" {

FAKE_EXPORT IOrvApi* ORV_CALL RegisterORVDLL(IOrvHost* endpoint) {
    int32_t kind = 0;
    if (endpoint == nullptr || endpoint->GetKind(&kind) != 0) return nullptr;
    FakeEndpoint& chosen = kind == kOrvReceive ? rxEndpoint : txEndpoint;
    chosen.host = endpoint;
    return &chosen;
}

#if !defined(FAKE_BARE)
FAKE_EXPORT int32_t ORV_CALL RegisterATDLL(ITarqHost*) { return 0; }
FAKE_EXPORT const TarqFunctionEntry* tarqDllTableAsync = kTable;
#endif

}  // extern "C"
