// The module's link to the host's script services: binding the script callback
// OnMostStartTxStream, releasing it, and where diagnostic lines go.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/standin.h"
#include "tests/block_driver.h"

namespace {

using standin::CallLog;
using standin::Host;
using standin::HostEvent;
using standin::ScriptServices;
using testing_support::BlockDriver;
using testing_support::openStreams;
using Kind = HostEvent::Kind;

const char kLatencyLine[] =
    "OrvaneRx2Tx: TX Stream: Chosen latency (4) is too slow for streaming Rx data directly!";

// Opens both streams and relays the three-block reserve, so that transmit streaming starts.
void startTransmitStreaming(Host& host, BlockDriver& driver) {
    openStreams(host);
    driver.fillReserve();
}

// The kinds of the calls in `log` other than buffer hand-backs, in order.
std::vector<Kind> kindsOf(const CallLog& log) {
    std::vector<Kind> kinds;
    for (const HostEvent& event : log.events) {
        if (event.kind != Kind::ReturnBlock) kinds.push_back(event.kind);
    }
    return kinds;
}

struct LookupCase {
    const char* label;
    int32_t result;
    bool givesNullHandle;
    const char* reason;
    bool bound;
    std::vector<std::string> lines;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }

class CallbackLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(CallbackLookup, BindsOnlyARealHandleAndWritesOnlyTheHostsReason) {
    const LookupCase& c = GetParam();
    Host host;
    host.script.lookupResult = c.result;
    host.script.givesNullHandle = c.givesNullHandle;
    host.script.lookupReason = c.reason;

    EXPECT_EQ(host.registerScript(), 0);
    const std::vector<HostEvent> lookups = host.log.of(Kind::LookupCallback);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].text, "OnMostStartTxStream");
    EXPECT_EQ(host.log.messages(), c.lines);
    for (const HostEvent& line : host.log.of(Kind::WriteMessage)) EXPECT_EQ(line.status, 3);

    BlockDriver driver(host);
    startTransmitStreaming(host, driver);
    ASSERT_EQ(host.log.returnsOf(kOrvTransmit).size(), 3u);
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
    testing::Values(
        LookupCase{"Handle", 0, false, "", true, {}},
        LookupCase{"NullHandle", 0, true, "", false, {}},
        LookupCase{"Reason", 10, false, "Callback 'OnMostStartTxStream' not defined", false,
                   {"OrvaneRx2Tx: Callback 'OnMostStartTxStream' not defined"}},
        LookupCase{"OtherCode", 1, false, "", false, {}},
        LookupCase{"NegativeCode", -10, false, "", false, {}},
        LookupCase{"CodeEleven", 11, false, "", false, {}}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

TEST(ScriptServices, ReasonWithoutTerminatorIsReadNoFurtherThanItsBuffer) {
    Host host;
    host.script.lookupResult = 10;
    host.script.lookupReason = "abc";
    host.script.reasonTerminated = false;  // all 200 bytes of the error text, no terminator

    EXPECT_EQ(host.registerScript(), 0);
    std::string reason;
    for (size_t i = 0; i < 200; ++i) reason += "abc"[i % 3];
    EXPECT_EQ(host.log.messages(), std::vector<std::string>{"OrvaneRx2Tx: " + reason});
}

TEST(ScriptServices, MessagesBeforeRegistrationAreDropped) {
    Host host;
    host.registerEndpoints();
    EXPECT_EQ(host.tx->Open(4, 0, 4, 0, 0), 1);
    EXPECT_TRUE(host.log.events.empty());

    ASSERT_EQ(host.registerScript(), 0);
    host.log.clear();
    EXPECT_EQ(host.tx->Open(4, 0, 4, 0, 0), 1);
    const std::vector<HostEvent> lines = host.log.of(Kind::WriteMessage);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, kLatencyLine);
    EXPECT_EQ(lines[0].status, 3);
}

class NullServices : public testing::TestWithParam<bool> {};

TEST_P(NullServices, CallNothingAndDropLaterMessages) {
    const bool boundBefore = GetParam();
    Host host;
    if (boundBefore) {
        ASSERT_EQ(host.registerScript(), 0);
    }
    host.log.clear();

    EXPECT_EQ(host.module().registerAt()(nullptr), 0);
    EXPECT_TRUE(host.log.events.empty());

    BlockDriver driver(host);
    startTransmitStreaming(host, driver);
    EXPECT_EQ(host.tx->Open(4, 0, 4, 0, 0), 1);
    host.tx->Shutdown();
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), 3u);
    EXPECT_TRUE(kindsOf(host.log).empty());
}

INSTANTIATE_TEST_SUITE_P(AfterBinding, NullServices, testing::Bool());

TEST(ScriptServices, ShutdownReleasesTheBoundCallbackOnce) {
    Host host;
    ASSERT_EQ(host.registerScript(), 0);
    openStreams(host);
    host.log.clear();

    EXPECT_EQ(host.tx->Shutdown(), 0);
    const std::vector<HostEvent> releases = host.log.of(Kind::ReleaseCallback);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].handle, &host.script.callback);

    BlockDriver driver(host);
    driver.fillReserve();
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), 3u);
    EXPECT_TRUE(host.log.of(Kind::Invoke).empty());

    host.log.clear();
    EXPECT_EQ(host.tx->Shutdown(), 0);
    EXPECT_TRUE(host.log.events.empty());

    // Binding again after the release looks the callback up without releasing anything,
    // and the next start of streaming invokes it.
    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(kindsOf(host.log), std::vector<Kind>{Kind::LookupCallback});
    host.tx->Stop(0, 0, 0, 0);
    driver.fillReserve();
    EXPECT_EQ(host.log.of(Kind::Invoke).size(), 1u);
}

TEST(ScriptServices, RepeatedRegistrationReleasesTheEarlierHandleFirst) {
    Host host;
    ASSERT_EQ(host.registerScript(), 0);
    host.log.clear();

    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(kindsOf(host.log), (std::vector<Kind>{Kind::ReleaseCallback, Kind::LookupCallback}));
    EXPECT_EQ(host.log.events[0].handle, &host.script.callback);

    BlockDriver driver(host);
    startTransmitStreaming(host, driver);
    EXPECT_EQ(host.log.of(Kind::Invoke).size(), 1u);
}

TEST(ScriptServices, OtherServicesObjectTakesOverWithoutCallingTheReplacedOne) {
    Host host;
    ASSERT_EQ(host.registerScript(), 0);
    CallLog otherLog;
    ScriptServices other(otherLog);
    host.log.clear();

    ASSERT_EQ(host.module().registerAt()(&other), 0);
    EXPECT_EQ(kindsOf(otherLog), std::vector<Kind>{Kind::LookupCallback});

    BlockDriver driver(host);
    startTransmitStreaming(host, driver);
    EXPECT_EQ(host.tx->Open(4, 0, 4, 0, 0), 1);
    EXPECT_EQ(host.tx->Shutdown(), 0);

    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), 3u);
    EXPECT_TRUE(kindsOf(host.log).empty());
    EXPECT_EQ(kindsOf(otherLog), (std::vector<Kind>{Kind::LookupCallback, Kind::Invoke,
                                                    Kind::WriteMessage, Kind::ReleaseCallback}));
    EXPECT_EQ(otherLog.events[1].handle, &other.callback);
    EXPECT_EQ(otherLog.events[2].text, kLatencyLine);
    EXPECT_EQ(otherLog.events[3].handle, &other.callback);
}

}  // namespace
