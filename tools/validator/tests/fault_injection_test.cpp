// Allocation failure in the module. The module grows its queues with the nothrow operator
// new, which this executable replaces (it exports its definitions, so that the loaded module
// uses them too).
//
// At every allocation of a run that grows all three of the module's queues: the n-th
// allocation fails, for every n. Whatever fails, the buffer concerned must come back in the
// call that handed it in, nothing may be thrown, every other buffer must come back exactly
// once, and the bytes sent are the bytes received with at most that buffer's bytes missing.
//
// And memory that runs out in a fresh module just as a buffer needs a queue's first room,
// on each way a buffer takes: the buffer comes back at once, and what the module holds stays
// held, nothing of it lost or relayed twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tests/relay_fixture.h"
#include "tools/validator/executor.h"
#include "tools/validator/module_target.h"

namespace {

bool countAllocations = false;
size_t allocations = 0;
size_t failAt = 0;  // 0: none fails
bool failed = false;
bool exhausted = false;  // while set, every allocation fails

void* allocate(size_t size, bool array) noexcept {
    if (exhausted) return nullptr;
    if (countAllocations && ++allocations == failAt) {
        failed = true;
        return nullptr;
    }
    try {
        return array ? ::operator new[](size) : ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, false); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }

namespace {

using validator::Event;
using validator::OpKind;
using validator::Side;

constexpr uint32_t kBlock = 64;

// The real module, remembering the bytes of every receive buffer in the order handed in.
class RecordingTarget final : public validator::Target {
public:
    explicit RecordingTarget(validator::ModuleTarget& module) : module_(module) {}

    std::vector<uint8_t> received;
    int32_t lastBuffer = validator::kNullBuffer;
    uint32_t lastLength = 0;

    void setSink(validator::HostSink* sink) override { module_.setSink(sink); }
    int32_t registerScript(int32_t s, int32_t a) override { return module_.registerScript(s, a); }
    int32_t registerEndpoint(int32_t h) override { return module_.registerEndpoint(h); }
    int32_t getVersion(Side s, int32_t& v) override { return module_.getVersion(s, v); }
    int32_t checkKind(Side s, int32_t k) override { return module_.checkKind(s, k); }
    int32_t reserved(Side s, uint32_t w) override { return module_.reserved(s, w); }
    int32_t open(Side s, int32_t c, uint32_t l) override { return module_.open(s, c, l); }
    int32_t close(Side s) override { return module_.close(s); }
    int32_t start(Side s) override { return module_.start(s); }
    int32_t stop(Side s) override { return module_.stop(s); }
    int32_t shutdown(Side s) override { return module_.shutdown(s); }
    void mute(int32_t m, int32_t c) override { module_.mute(m, c); }
    void setVolume(int32_t v) override { module_.setVolume(v); }
    void prepare(int32_t buffer, uint32_t length, const uint8_t* content) override {
        content_.assign(content, content + length);
        module_.prepare(buffer, length, content);
    }
    int32_t putBlock(Side side, int32_t buffer, uint32_t length) override {
        if (side == Side::Rx) received.insert(received.end(), content_.begin(), content_.end());
        lastBuffer = buffer;
        lastLength = length;
        return module_.putBlock(side, buffer, length);
    }

private:
    validator::ModuleTarget& module_;
    std::vector<uint8_t> content_;
};

validator::Step step(OpKind kind, Side side = Side::Rx, int32_t a = 0, int32_t b = 0) {
    validator::Step result;
    result.op.kind = kind;
    result.op.side = side;
    result.op.a = a;
    result.op.b = b;
    result.op.length = kBlock;
    return result;
}

// Receive blocks pile up with no transmit buffer waiting (rxQueue grows), transmit
// buffers are relayed and sent (txOutQueue), pile up with no data (requests), and are
// filled each after an Open, so that every one of them waits unsent (txOutQueue again).
std::vector<validator::Step> growingRun() {
    std::vector<validator::Step> steps = {
        step(OpKind::RegisterScript, Side::Rx, validator::kServicesA, validator::kAnswerHandle),
        step(OpKind::RegisterEndpoint, Side::Rx, validator::kHostRxA),
        step(OpKind::RegisterEndpoint, Side::Rx, validator::kHostTxA),
        step(OpKind::Open, Side::Rx, 2),
        step(OpKind::Open, Side::Tx, 2, 3),
        step(OpKind::Start, Side::Rx)};
    for (int i = 0; i < 40; ++i) steps.push_back(step(OpKind::PutBlock, Side::Rx));
    for (int i = 0; i < 80; ++i) steps.push_back(step(OpKind::PutBlock, Side::Tx));
    for (int i = 0; i < 20; ++i) {
        steps.push_back(step(OpKind::Open, Side::Tx, 2, 3));
        steps.push_back(step(OpKind::PutBlock, Side::Rx));
    }
    return steps;
}

// Whether `sent` is the start of `stream` with at most one run of at most maxGap bytes
// left out; `gap` gets the run's length.
bool startWithOneGap(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& stream,
                     size_t maxGap, size_t& gap) {
    gap = 0;
    const size_t common = std::min(sent.size(), stream.size());
    const size_t p = static_cast<size_t>(
        std::mismatch(sent.begin(), sent.begin() + static_cast<long>(common), stream.begin())
            .first -
        sent.begin());
    if (p == sent.size()) return true;
    for (gap = 1; gap <= maxGap && p + gap + (sent.size() - p) <= stream.size(); ++gap) {
        if (std::equal(sent.begin() + static_cast<long>(p), sent.end(),
                       stream.begin() + static_cast<long>(p + gap))) {
            return true;
        }
    }
    return false;
}

struct Outcome {
    size_t allocations = 0;
    bool injected = false;
    size_t gap = 0;
};

// Runs the growing run with the n-th allocation failing (none for 0) and checks it.
Outcome runFailing(size_t n) {
    validator::ModuleTarget module(standin::ModuleLibrary::defaultPath());
    RecordingTarget target(module);
    validator::Executor host(target, 17);
    std::vector<uint8_t> sent;
    const auto collect = [&] {
        for (const Event& event : host.trace()) {
            if (event.type == Event::Type::Return)
                sent.insert(sent.end(), event.bytes.begin(), event.bytes.end());
        }
    };
    Outcome outcome;
    allocations = 0;
    failAt = n;
    failed = false;
    countAllocations = true;
    for (const validator::Step& s : growingRun()) {
        const bool before = failed;
        host.runStep(s);
        if (failed && !before) {
            outcome.injected = true;
            // The buffer whose queueing failed came back in this very call: the handed-in
            // buffer (receive: with its length; transmit: with 0), or the transmit buffer
            // just filled, with 0.
            bool handedBack = false;
            for (const Event& event : host.trace()) {
                if (event.type != Event::Type::Return) continue;
                const bool handedIn = event.buffer == target.lastBuffer;
                const bool transmit = validator::sideOfBuffer(event.buffer) == Side::Tx;
                handedBack |= (handedIn && !transmit && event.length == target.lastLength) ||
                              (transmit && event.length == 0);
            }
            EXPECT_TRUE(handedBack) << "allocation " << n << " failed in "
                                    << validator::formatOp(s.op) << " and nothing came back";
        }
        collect();
        host.clearTrace();
    }
    host.closeAll();
    collect();
    countAllocations = false;
    outcome.allocations = allocations;
    EXPECT_FALSE(host.failed()) << "allocation " << n << ": " << host.failure();
    EXPECT_EQ(host.heldCount(), 0u) << "allocation " << n;
    EXPECT_TRUE(startWithOneGap(sent, target.received, kBlock, outcome.gap))
        << "allocation " << n << ": the bytes sent are not the bytes received";
    return outcome;
}

TEST(FaultInjection, EveryFailedAllocationHandsItsBufferBackAndLosesNothingElse) {
    const Outcome clean = runFailing(0);
    EXPECT_EQ(clean.gap, 0u);
    // Three queues, each growing at least once, and rxQueue and requests twice more.
    ASSERT_GE(clean.allocations, 7u) << "the module's allocations do not reach this executable";
    for (size_t n = 1; n <= clean.allocations; ++n) {
        const Outcome outcome = runFailing(n);
        EXPECT_TRUE(outcome.injected) << "allocation " << n << " never happened";
    }
}

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::kMarker;
using Trace = std::vector<std::string>;

class MemoryRunsOut : public relay_fixture::RelayTest {
protected:
    // Runs `call` with every allocation failing.
    template <class Call>
    void withoutMemory(Call&& call) {
        exhausted = true;
        call();
        exhausted = false;
    }
    void TearDown() override { exhausted = false; }
};

// A transmit buffer waits; the received block, longer than the buffer, finds no room in the
// receive queue: it comes back whole and at once, and the buffer, untouched, still waits
// for the next block.
TEST_F(MemoryRunsOut, ReceivedBlockLongerThanTheWaitingBufferComesBackWhole) {
    open(2);
    feedTx("T1", 4);
    withoutMemory([&] { feedRx("R1", counting(8)); });
    EXPECT_EQ(trace(), Trace{"rx R1 8"});
    EXPECT_EQ(contents("T1"), Bytes(4, kMarker));
    host.log.clear();
    feedRx("R2", counting(4, 0x40));
    // T1 is the first buffer of the reserve and waits.
    EXPECT_EQ(trace(), Trace{"rx R2 4"});
    EXPECT_EQ(contents("T1"), counting(4, 0x40));
    host.log.clear();
    EXPECT_EQ(host.tx->Close(), kOrvOk);
    EXPECT_EQ(trace(), Trace{"tx T1 0"});
}

// Received data waits; the first transmit buffer finds no room in the queue of requests: it
// comes back empty and unwritten, and the data waits for the next buffer.
TEST_F(MemoryRunsOut, FirstTransmitBufferComesBackEmptyAndTheDataWaits) {
    open(2);
    feedRx("R1", counting(8));
    withoutMemory([&] { feedTx("T1", 8); });
    EXPECT_EQ(trace(), Trace{"tx T1 0"});
    EXPECT_EQ(contents("T1"), Bytes(8, kMarker));
    host.log.clear();
    feedTx("T2", 8);
    EXPECT_EQ(trace(), Trace{"rx R1 8"});
    EXPECT_EQ(contents("T2"), counting(8));
}

}  // namespace
