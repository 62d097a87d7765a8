// The module's link to the host's script services: binding the script callback
// OnMostStartTxStream, releasing it, and where diagnostic lines go.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "relay_fixture.h"
#include "stack_pattern.h"

namespace {

using relay_fixture::kByteStream;
using relay_fixture::kLatency;
using relay_fixture::kRefusedLatency;
using relay_fixture::kReserve;
using relay_fixture::kSampleStream;
using relay_fixture::Relayed;
using relay_fixture::RelayTest;
using standin::CallLog;
using standin::HostEvent;
using standin::ScriptServices;
using Kind = HostEvent::Kind;

const std::string kLatencyLine = "OrvaneRx2Tx: TX Stream: Chosen latency (" +
                                 std::to_string(kRefusedLatency) +
                                 ") is too slow for streaming Rx data directly!";

// The kinds of the calls in `log` other than buffer hand-backs, in order.
std::vector<Kind> kindsOf(const CallLog& log) {
    std::vector<Kind> kinds;
    for (const HostEvent& event : log.events) {
        if (event.kind != Kind::ReturnBlock) kinds.push_back(event.kind);
    }
    return kinds;
}

class ScriptBinding : public RelayTest {
protected:
    // RegisterATDLL with the host's script services, called on a stack filled with the
    // pattern, so that an error text the module reads without anyone writing it shows.
    int32_t registerOnPaintedStack() {
        const standin::RegisterAtFn registerAt = host.module().registerAt();
        stack_pattern::paintStack();
        return registerAt(&host.script);
    }
};

struct LookupCase {
    const char* label;
    int32_t result;
    bool givesNullHandle;
    bool writesReason;
    const char* reason;
    bool bound;
    std::vector<std::string> lines;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }

class CallbackLookup : public ScriptBinding, public testing::WithParamInterface<LookupCase> {};

TEST_P(CallbackLookup, BindsOnlyARealHandleAndWritesOnlyTheHostsReason) {
    const LookupCase& c = GetParam();
    host.script.lookupResult = c.result;
    host.script.givesNullHandle = c.givesNullHandle;
    host.script.writesReason = c.writesReason;
    host.script.lookupReason = c.reason;

    EXPECT_EQ(registerOnPaintedStack(), 0);
    const std::vector<HostEvent> lookups = host.log.of(Kind::LookupCallback);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].text, "OnMostStartTxStream");
    // No parameters, and the error text's own size.
    EXPECT_EQ(lookups[0].paramCount, 0);
    EXPECT_EQ(lookups[0].paramTypes, "");
    EXPECT_EQ(lookups[0].paramFlags, "");
    EXPECT_EQ(lookups[0].errorTextSize, 200);
    EXPECT_EQ(host.log.messages(), c.lines);
    for (const HostEvent& line : host.log.of(Kind::WriteMessage)) EXPECT_EQ(line.status, 3);

    startStreamingAsRegistered();
    ASSERT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve);
    const std::vector<HostEvent> invokes = host.log.of(Kind::Invoke);
    if (!c.bound) {
        EXPECT_TRUE(invokes.empty());
        return;
    }
    ASSERT_EQ(invokes.size(), 1u);
    EXPECT_EQ(invokes[0].handle, &host.script.callback);
    EXPECT_EQ(invokes[0].paramByte, 0);
    // The callback runs once the whole reserve has been handed over.
    EXPECT_EQ(host.log.events.back().kind, Kind::Invoke);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CallbackLookup,
    testing::Values(LookupCase{"Handle", 0, false, true, "", true, {}},
                    LookupCase{"NullHandle", 0, true, true, "", false, {}},
                    LookupCase{"Reason",
                               10,
                               false,
                               true,
                               "Callback 'OnMostStartTxStream' not defined",
                               false,
                               {"OrvaneRx2Tx: Callback 'OnMostStartTxStream' not defined"}},
                    // Result 10 with the error text left as the module passed it: an empty reason.
                    LookupCase{"ReasonNotWritten", 10, false, false, "", false, {"OrvaneRx2Tx: "}},
                    LookupCase{"OtherCode", 1, false, true, "", false, {}},
                    LookupCase{"NegativeCode", -10, false, true, "", false, {}},
                    LookupCase{"CodeEleven", 11, false, true, "", false, {}}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

TEST_F(ScriptBinding, ReasonWithoutTerminatorIsReadNoFurtherThanItsBuffer) {
    host.script.lookupResult = 10;
    host.script.lookupReason = "abc";
    host.script.reasonTerminated = false;  // all 200 bytes of the error text, no terminator

    // Behind the error text lies the pattern, so that a read past its end shows in the line.
    EXPECT_EQ(registerOnPaintedStack(), 0);
    std::string reason;
    for (size_t i = 0; i < 200; ++i) reason += "abc"[i % 3];
    EXPECT_EQ(host.log.messages(), std::vector<std::string>{"OrvaneRx2Tx: " + reason});
}

TEST_F(ScriptBinding, MessagesBeforeRegistrationAreDropped) {
    host.registerEndpoints();
    EXPECT_EQ(host.tx->Open(kSampleStream, 0, kRefusedLatency, 0, 0), 1);
    EXPECT_TRUE(host.log.events.empty());

    ASSERT_EQ(host.registerScript(), 0);
    host.log.clear();
    EXPECT_EQ(host.tx->Open(kSampleStream, 0, kRefusedLatency, 0, 0), 1);
    const std::vector<HostEvent> lines = host.log.of(Kind::WriteMessage);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, kLatencyLine);
    EXPECT_EQ(lines[0].status, 3);
}

class NullServices : public ScriptBinding, public testing::WithParamInterface<bool> {};

TEST_P(NullServices, CallNothingAndDropLaterMessages) {
    const bool boundBefore = GetParam();
    if (boundBefore) {
        ASSERT_EQ(host.registerScript(), 0);
    }
    host.log.clear();

    EXPECT_EQ(host.module().registerAt()(nullptr), 0);
    EXPECT_TRUE(host.log.events.empty());

    startStreamingAsRegistered();
    EXPECT_EQ(host.tx->Open(kSampleStream, 0, kRefusedLatency, 0, 0), 1);
    host.tx->Shutdown();
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve);
    EXPECT_TRUE(kindsOf(host.log).empty());
}

INSTANTIATE_TEST_SUITE_P(AfterBinding, NullServices, testing::Bool());

TEST_F(ScriptBinding, ShutdownReleasesTheBoundCallbackOnce) {
    ASSERT_EQ(host.registerScript(), 0);
    host.openStreams(kSampleStream, kLatency);
    host.log.clear();

    EXPECT_EQ(host.tx->Shutdown(), 0);
    const std::vector<HostEvent> releases = host.log.of(Kind::ReleaseCallback);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].handle, &host.script.callback);

    relayReserve();
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve);
    EXPECT_TRUE(host.log.of(Kind::Invoke).empty());

    host.log.clear();
    EXPECT_EQ(host.tx->Shutdown(), 0);
    EXPECT_TRUE(host.log.events.empty());

    // Binding again after the release looks the callback up without releasing anything,
    // and the next start of streaming invokes it.
    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(kindsOf(host.log), std::vector<Kind>{Kind::LookupCallback});
    host.tx->Stop(0, 0, 0, 0);
    relayReserve();
    EXPECT_EQ(host.log.of(Kind::Invoke).size(), 1u);
}

// A host that shuts the transmit endpoint down from inside ReleaseCallback finds the handle
// released already: it is released once, whichever call released it.
class ShutdownInsideRelease : public ScriptBinding,
                              public testing::WithParamInterface<const char*> {};

TEST_P(ShutdownInsideRelease, ReleasesTheHandleOnce) {
    const bool byShutdown = std::string(GetParam()) == "Shutdown";
    ASSERT_EQ(host.registerScript(), 0);
    host.openStreams(kSampleStream, kLatency);
    int nested = 0;
    host.script.onRelease = [&] {
        if (nested++ == 0) {
            EXPECT_EQ(host.tx->Shutdown(), 0);
        }
    };
    host.log.clear();

    if (byShutdown) {
        EXPECT_EQ(host.tx->Shutdown(), 0);
        EXPECT_EQ(kindsOf(host.log), std::vector<Kind>{Kind::ReleaseCallback});
    } else {
        EXPECT_EQ(host.registerScript(), 0);
        EXPECT_EQ(kindsOf(host.log),
                  (std::vector<Kind>{Kind::ReleaseCallback, Kind::LookupCallback}));
    }
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(host.log.events.front().handle, &host.script.callback);

    // Shut down, the callback stays released; bound again, it runs at the next start.
    host.log.clear();
    relayReserve();
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve);
    EXPECT_EQ(host.log.of(Kind::Invoke).size(), byShutdown ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(ShutdownOrRegistration, ShutdownInsideRelease,
                         testing::Values("Shutdown", "RegisterATDLL"));

// A Shutdown from inside the hand-over of the reserve releases the callback before the start
// of streaming would invoke it: it is not invoked.
TEST_F(ScriptBinding, CallbackReleasedDuringTheHandOverIsNotInvoked) {
    open(kByteStream);
    bool shutDown = false;
    host.txHost.onReturn = [&](uint8_t*, uint32_t) {
        if (shutDown) return;
        shutDown = true;
        EXPECT_EQ(host.tx->Shutdown(), 0);
    };
    const std::vector<Relayed> reserve = relayReserve();
    // Every block of the reserve relayed, then the reserve handed over with the release inside
    // the first hand-over, and no invoke.
    std::vector<std::string> expected;
    for (const Relayed& block : reserve) expected.push_back("rx " + block.rx + " 4");
    for (const Relayed& block : reserve) {
        expected.push_back("tx " + block.tx + " 4");
        if (&block == &reserve.front()) expected.push_back("release");
    }
    EXPECT_EQ(trace(), expected);
}

TEST_F(ScriptBinding, RepeatedRegistrationReleasesTheEarlierHandleFirst) {
    ASSERT_EQ(host.registerScript(), 0);
    host.log.clear();

    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(kindsOf(host.log), (std::vector<Kind>{Kind::ReleaseCallback, Kind::LookupCallback}));
    EXPECT_EQ(host.log.events[0].handle, &host.script.callback);

    startStreamingAsRegistered();
    EXPECT_EQ(host.log.of(Kind::Invoke).size(), 1u);
}

TEST_F(ScriptBinding, OtherServicesObjectTakesOverWithoutCallingTheReplacedOne) {
    ASSERT_EQ(host.registerScript(), 0);
    CallLog otherLog;
    ScriptServices other(otherLog);
    host.log.clear();

    ASSERT_EQ(host.module().registerAt()(&other), 0);
    EXPECT_EQ(kindsOf(otherLog), std::vector<Kind>{Kind::LookupCallback});

    startStreamingAsRegistered();
    EXPECT_EQ(host.tx->Open(kSampleStream, 0, kRefusedLatency, 0, 0), 1);
    EXPECT_EQ(host.tx->Shutdown(), 0);

    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve);
    EXPECT_TRUE(kindsOf(host.log).empty());
    EXPECT_EQ(kindsOf(otherLog), (std::vector<Kind>{Kind::LookupCallback, Kind::Invoke,
                                                    Kind::WriteMessage, Kind::ReleaseCallback}));
    EXPECT_EQ(otherLog.events[1].handle, &other.callback);
    EXPECT_EQ(otherLog.events[2].text, kLatencyLine);
    EXPECT_EQ(otherLog.events[3].handle, &other.callback);
}

}  // namespace
