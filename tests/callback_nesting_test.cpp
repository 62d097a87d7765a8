// Script services that register again from inside their own LookupCallback or
// ReleaseCallback: every callback handle a services object issues goes back exactly once,
// through that same object, unless it is still bound to the services the module holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using relay_fixture::kRefusedLatency;
using relay_fixture::kReserve;
using relay_fixture::kSampleStream;
using relay_fixture::RelayTest;
using standin::CallLog;
using standin::HostEvent;
using standin::ScriptServices;
using Kind = HostEvent::Kind;

// The calls one services object saw, a word each: "lookup", "release", "invoke".
std::vector<std::string> callsOf(const CallLog& log) {
    std::vector<std::string> calls;
    for (const HostEvent& event : log.events) {
        if (event.kind == Kind::LookupCallback) calls.push_back("lookup");
        if (event.kind == Kind::ReleaseCallback) calls.push_back("release");
        if (event.kind == Kind::Invoke) calls.push_back("invoke");
    }
    return calls;
}

class CallbackNesting : public RelayTest {
protected:
    // Registers `services` once, from inside the next call of `hook`.
    void registerInside(std::function<void()>& hook, ScriptServices* services) {
        hook = [this, services, armed = true]() mutable {
            if (!armed) return;
            armed = false;
            EXPECT_EQ(host.module().registerAt()(services), 0);
        };
    }
};

TEST_F(CallbackNesting, SameServicesFromInsideTheLookupLeaveTheInnerHandleBound) {
    registerInside(host.script.onLookup, &host.script);
    ASSERT_EQ(host.registerScript(), 0);
    // The outer lookup's handle came after the inner binding: it goes straight back.
    EXPECT_EQ(callsOf(host.log), (std::vector<std::string>{"lookup", "lookup", "release"}));

    startStreamingAsRegistered();
    host.log.clear();
    EXPECT_EQ(host.tx->Shutdown(), kOrvOk);
    EXPECT_EQ(callsOf(host.log), std::vector<std::string>{"release"});
    host.log.clear();
    EXPECT_EQ(host.tx->Shutdown(), kOrvOk);
    EXPECT_TRUE(host.log.events.empty());
}

TEST_F(CallbackNesting, OtherServicesFromInsideTheLookupTakeOver) {
    CallLog otherLog;
    ScriptServices other(otherLog);
    registerInside(host.script.onLookup, &other);
    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(callsOf(host.log), (std::vector<std::string>{"lookup", "release"}));
    EXPECT_EQ(host.log.of(Kind::ReleaseCallback)[0].handle, &host.script.callback);

    startStreamingAsRegistered();
    ASSERT_EQ(host.tx->Open(kSampleStream, 0, kRefusedLatency, 0, 0), kOrvRefused);
    EXPECT_EQ(host.tx->Shutdown(), kOrvOk);
    // Everything after the takeover goes to the other services, its own handle included.
    EXPECT_EQ(callsOf(host.log), (std::vector<std::string>{"lookup", "release"}));
    EXPECT_EQ(callsOf(otherLog), (std::vector<std::string>{"lookup", "invoke", "release"}));
    for (const HostEvent& event : otherLog.events) {
        if (event.kind == Kind::Invoke || event.kind == Kind::ReleaseCallback) {
            EXPECT_EQ(event.handle, &other.callback);
        }
    }
    EXPECT_EQ(otherLog.messages().size(), 1u);
}

TEST_F(CallbackNesting, ReplacedServicesHandleReachesNoOtherObject) {
    ASSERT_EQ(host.registerScript(), 0);
    startStreamingAsRegistered();
    ASSERT_EQ(host.tx->Stop(0, 0, 0, 0), kOrvOk);
    CallLog otherLog;
    ScriptServices other(otherLog);
    other.lookupResult = 1;
    // From inside the new services' lookup: a Shutdown, and a restart of streaming.
    other.onLookup = [&, armed = true]() mutable {
        if (!armed) return;
        armed = false;
        host.tx->Shutdown();
        relayReserve();
    };
    host.log.clear();
    ASSERT_EQ(host.module().registerAt()(&other), 0);
    EXPECT_TRUE(callsOf(host.log).empty());
    EXPECT_EQ(callsOf(otherLog), std::vector<std::string>{"lookup"});
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve);
}

TEST_F(CallbackNesting, SameServicesFromInsideTheReleaseOfARepeatedRegistrationHold) {
    ASSERT_EQ(host.registerScript(), 0);
    registerInside(host.script.onRelease, &host.script);
    host.log.clear();
    // The repeated registration releases the first handle; the registration made from
    // inside that release binds anew, and the outer one looks up nothing more.
    ASSERT_EQ(host.registerScript(), 0);
    EXPECT_EQ(callsOf(host.log), (std::vector<std::string>{"release", "lookup"}));

    startStreamingAsRegistered();
    EXPECT_EQ(host.tx->Shutdown(), kOrvOk);
    EXPECT_EQ(callsOf(host.log),
              (std::vector<std::string>{"release", "lookup", "invoke", "release"}));
}

TEST_F(CallbackNesting, ShutdownFromInsideTheReleaseReleasesNothingTwice) {
    ASSERT_EQ(host.registerScript(), 0);
    host.registerEndpoints();
    host.script.onRelease = [this, armed = true]() mutable {
        if (!armed) return;
        armed = false;
        host.tx->Shutdown();
    };
    host.log.clear();
    EXPECT_EQ(host.tx->Shutdown(), kOrvOk);
    EXPECT_EQ(callsOf(host.log), std::vector<std::string>{"release"});
}

}  // namespace
