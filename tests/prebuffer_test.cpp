// Pre-buffering: filled transmit buffers wait until three are held (the reserve, kReserve),
// then go to the host in fill order and the scripts' OnMostStartTxStream runs once. These
// tests show it as traces written out for that reserve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using relay_fixture::counting;
using relay_fixture::join;
using relay_fixture::kByteStream;
using relay_fixture::kLatency;
using relay_fixture::kRefusedLatency;
using relay_fixture::RelayTest;

using Trace = std::vector<std::string>;

// Relays a block of 4 bytes, Rn, through a fresh transmit buffer of 4 bytes, Tn.
class PreBuffering : public RelayTest {
protected:
    void relayBlock(const std::string& n) {
        feedTx("T" + n, 4);
        feedRx("R" + n, counting(4, static_cast<uint8_t>(16 * std::stoi(n))));
    }
    // Relays four blocks on a log cleared before: the first two buffers are held back, the
    // third sends all three and runs the callback, the fourth goes out at once.
    void expectPreBufferedStart() {
        relayBlock("1");
        relayBlock("2");
        EXPECT_EQ(trace(), (Trace{"rx R1 4", "rx R2 4"}));
        host.log.clear();
        relayBlock("3");
        EXPECT_EQ(trace(), (Trace{"rx R3 4", "tx T1 4", "tx T2 4", "tx T3 4", "invoke 0"}));
        host.log.clear();
        relayBlock("4");
        EXPECT_EQ(trace(), (Trace{"rx R4 4", "tx T4 4"}));
    }
};

TEST_F(PreBuffering, ThirdBufferReleasesTheReserveThenTheCallbackRuns) {
    open(kByteStream);
    // Buffers of 8 bytes, filled with 5, 6 and 7: each goes out with its own length.
    feedTx("T1", 8);
    feedRx("R1", counting(5, 0x10));
    feedTx("T2", 8);
    feedRx("R2", counting(6, 0x20));
    EXPECT_EQ(trace(), (Trace{"rx R1 5", "rx R2 6"}));
    host.log.clear();
    feedTx("T3", 8);
    feedRx("R3", counting(7, 0x30));
    EXPECT_EQ(trace(), (Trace{"rx R3 7", "tx T1 5", "tx T2 6", "tx T3 7", "invoke 0"}));
    EXPECT_EQ(sentBytes(), join({counting(5, 0x10), counting(6, 0x20), counting(7, 0x30)}));

    host.log.clear();
    feedTx("T4", 8);
    feedRx("R4", counting(8, 0x40));
    EXPECT_EQ(trace(), (Trace{"rx R4 8", "tx T4 8"}));
    EXPECT_EQ(sentBytes(), counting(8, 0x40));
}

// Pre-buffering holds from the module's load on: without a transmit Open or Stop, the first
// three filled buffers are held back too, and then the start is announced.
TEST_F(PreBuffering, FreshModuleHoldsBackTheFirstThreeWithoutATransmitOpen) {
    ASSERT_EQ(host.registerScript(), 0);
    host.registerEndpoints();
    ASSERT_EQ(host.rx->Open(kByteStream, 0, kLatency, 0, 0), kOrvOk);
    host.rx->Start(0, 0, 0, 0);
    host.log.clear();
    expectPreBufferedStart();
}

// What restarts pre-buffering while streaming: an accepted transmit Open or a Stop, also
// when the host makes it from inside a hand-over or from inside the start callback; an
// Open refused for its latency and a Start do not. After a restart the next two buffers
// wait, the third releases all three in order and the callback runs again; without one,
// every buffer goes out alone in the call that filled it.
enum class Where { Directly, InsideHandOver, InsideCallback };
enum class Call { Open, Stop, Start };

struct Step {
    Call call;
    uint32_t latency;  // Open only
};

Step openWith(uint32_t latency) { return {Call::Open, latency}; }
const Step kStop{Call::Stop, 0};
const Step kStart{Call::Start, 0};

struct RestartCase {
    const char* name;
    Where where;
    std::vector<Step> steps;
    bool restarts;
};

class RestartWhileStreaming : public PreBuffering, public testing::WithParamInterface<RestartCase> {
protected:
    void take(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            switch (step.call) {
                case Call::Open:
                    EXPECT_EQ(host.tx->Open(2, 0, step.latency, 0, 0),
                              step.latency <= kLatency ? kOrvOk : kOrvRefused);
                    break;
                case Call::Stop: EXPECT_EQ(host.tx->Stop(0, 0, 0, 0), kOrvOk); break;
                case Call::Start: EXPECT_EQ(host.tx->Start(0, 0, 0, 0), kOrvOk); break;
            }
        }
    }
};

TEST_P(RestartWhileStreaming, BuildsTheReserveAgainOnlyAfterARestart) {
    const RestartCase& c = GetParam();
    bool armed = true;
    const auto act = [&] {
        if (!armed) return;
        armed = false;
        take(c.steps);
    };
    switch (c.where) {
        case Where::Directly:
            startStreaming(kByteStream);
            act();
            break;
        case Where::InsideHandOver:
            startStreaming(kByteStream);
            host.txHost.onReturn = [&](uint8_t*, uint32_t) { act(); };
            // The buffer whose hand-over makes the call still goes out.
            relayBlock("9");
            ASSERT_EQ(trace(), (Trace{"rx R9 4", "tx T9 4"}));
            break;
        case Where::InsideCallback:
            open(kByteStream);
            host.script.callback.onInvoke = act;
            relayReserve();
            ASSERT_EQ(trace().back(), "invoke 0");
            break;
    }
    ASSERT_FALSE(armed) << "the host never made its calls";
    host.log.clear();

    if (!c.restarts) {
        for (const std::string n : {"1", "2", "3", "4"}) {
            relayBlock(n);
            EXPECT_EQ(trace(), (Trace{"rx R" + n + " 4", "tx T" + n + " 4"}));
            host.log.clear();
        }
        return;
    }
    expectPreBufferedStart();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RestartWhileStreaming,
    testing::Values(
        RestartCase{"Nothing", Where::Directly, {}, false},
        RestartCase{"Open", Where::Directly, {openWith(kLatency)}, true},
        RestartCase{"Stop", Where::Directly, {kStop}, true},
        RestartCase{"OpenRefusedForLatency", Where::Directly, {openWith(kRefusedLatency)}, false},
        RestartCase{"OpenWithLatencyMinusOne", Where::Directly, {openWith(0xFFFFFFFFu)}, false},
        RestartCase{"OpenThenOpenRefused",
                    Where::Directly,
                    {openWith(kLatency), openWith(kRefusedLatency)},
                    true},
        RestartCase{"Start", Where::Directly, {kStart}, false},
        RestartCase{"OpenInsideHandOver", Where::InsideHandOver, {openWith(kLatency)}, true},
        RestartCase{"StopInsideHandOver", Where::InsideHandOver, {kStop}, true},
        RestartCase{"OpenInsideCallback", Where::InsideCallback, {openWith(kLatency)}, true},
        RestartCase{"StopInsideCallback", Where::InsideCallback, {kStop}, true}),
    [](const testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

TEST_F(PreBuffering, OpenWhileTwoWaitRestartsWithOneBufferOnly) {
    open(kByteStream);
    relayBlock("1");
    relayBlock("2");
    ASSERT_EQ(host.tx->Open(kByteStream, 0, kLatency, 0, 0), kOrvOk);
    // The buffer carrying the restart makes three held, and nothing goes out.
    relayBlock("3");
    EXPECT_EQ(trace(), (Trace{"rx R1 4", "rx R2 4", "rx R3 4"}));
    host.log.clear();
    relayBlock("4");
    EXPECT_EQ(trace(), (Trace{"rx R4 4", "tx T1 4", "tx T2 4", "tx T3 4", "tx T4 4", "invoke 0"}));
    host.log.clear();
    relayBlock("5");
    EXPECT_EQ(trace(), (Trace{"rx R5 4", "tx T5 4"}));
}

enum class NoCallback { NoScriptServices, LookupFails, ReleasedByShutdown };

class WithoutCallback : public PreBuffering, public testing::WithParamInterface<NoCallback> {};

TEST_P(WithoutCallback, BuffersStillGoOut) {
    switch (GetParam()) {
        case NoCallback::NoScriptServices:
            host.registerEndpoints();
            ASSERT_EQ(host.rx->Open(kByteStream, 0, kLatency, 0, 0), kOrvOk);
            ASSERT_EQ(host.tx->Open(kByteStream, 0, kLatency, 0, 0), kOrvOk);
            host.rx->Start(0, 0, 0, 0);
            break;
        case NoCallback::LookupFails:
            host.script.lookupResult = 1;
            host.startStreams(kByteStream, kLatency);
            break;
        case NoCallback::ReleasedByShutdown:
            host.startStreams(kByteStream, kLatency);
            host.tx->Shutdown();
            ASSERT_EQ(host.tx->Open(kByteStream, 0, kLatency, 0, 0), kOrvOk);
            break;
    }
    host.log.clear();
    for (const char* n : {"1", "2", "3", "4"}) relayBlock(n);
    EXPECT_EQ(trace(), (Trace{"rx R1 4", "rx R2 4", "rx R3 4", "tx T1 4", "tx T2 4", "tx T3 4",
                              "rx R4 4", "tx T4 4"}));
}

INSTANTIATE_TEST_SUITE_P(Reasons, WithoutCallback,
                         testing::Values(NoCallback::NoScriptServices, NoCallback::LookupFails,
                                         NoCallback::ReleasedByShutdown));

}  // namespace
