// Registration of the host's stream endpoints: version handshake and kind selection.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/standin.h"
#include "relay_fixture.h"

using standin::Host;

namespace {

// Checks what the module's registration function returns for a host endpoint: null when it
// refuses, otherwise the interface of the receive or transmit side. The early tests vary one
// answer of the host at a time, its version or its kind, and look at the returned pointer and at
// CheckKind. The later ones start streams first and then register again, using returned blocks to
// show which host each side is bound to. The last suite hands a buffer in while a registration is
// still asking its questions, and checks when it is relayed.
struct VersionCase {
    int32_t major;
    int32_t minor;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase; without it a failing case is printed as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.major << "." << c.minor << (c.accepted ? " accepted" : " refused");
}

class RegistrationVersion : public testing::TestWithParam<VersionCase> {};

// The expected rule orders by major first and looks at minor only when major is 1: 2.-5 is
// accepted although its minor is negative, while 1.-1 and 0.9 are refused.
TEST_P(RegistrationVersion, AcceptsInterface12AndLater) {
    const VersionCase c = GetParam();
    Host host;
    host.txHost.versionMajor = c.major;
    host.txHost.versionMinor = c.minor;
    IOrvApi* endpoint = host.module().registerOrv()(&host.txHost);
    EXPECT_EQ(endpoint != nullptr, c.accepted) << c.major << "." << c.minor;
}

// The extremes expose a comparison done unsigned: kMin would turn into 2147483648, and the {kMin,
// kMax} case would be accepted.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Both parts of the version are signed: a negative part is below every positive one.
INSTANTIATE_TEST_SUITE_P(Versions, RegistrationVersion,
                         testing::Values(VersionCase{1, 1, false}, VersionCase{0, 9, false},
                                         VersionCase{0, 5, false}, VersionCase{-1, 9, false},
                                         VersionCase{kMin, kMax, false}, VersionCase{1, -1, false},
                                         VersionCase{1, kMin, false}, VersionCase{1, 2, true},
                                         VersionCase{1, 7, true}, VersionCase{1, kMax, true},
                                         VersionCase{2, 0, true}, VersionCase{3, 0, true},
                                         VersionCase{2, -5, true}, VersionCase{2, kMin, true},
                                         VersionCase{kMax, 0, true}));

TEST(Registration, HostThatWritesNoVersionIsRefused) {
    Host host;
    host.rxHost.writesVersion = false;
    EXPECT_EQ(host.module().registerOrv()(&host.rxHost), nullptr);
}

TEST(Registration, NullEndpointIsRefused) {
    Host host;
    EXPECT_EQ(host.module().registerOrv()(nullptr), nullptr);
}

TEST(Registration, KindSelectsTheEndpoint) {
    Host host;
    IOrvApi* rx = host.module().registerOrv()(&host.rxHost);
    IOrvApi* tx = host.module().registerOrv()(&host.txHost);
    // Both pointers are dereferenced below, so a null one has to end the test here.
    ASSERT_NE(rx, nullptr);
    ASSERT_NE(tx, nullptr);
    EXPECT_NE(rx, tx);
    EXPECT_EQ(rx->CheckKind(kOrvReceive), kOrvOk);
    EXPECT_EQ(rx->CheckKind(kOrvTransmit), kOrvKindMismatch);
    EXPECT_EQ(tx->CheckKind(kOrvTransmit), kOrvOk);
    EXPECT_EQ(tx->CheckKind(kOrvReceive), kOrvKindMismatch);
}

TEST(Registration, GetKindWritingNothingRegistersTheReceiveEndpoint) {
    Host host;
    host.txHost.writesKind = false;  // kind stays at the 0 the module set beforehand
    IOrvApi* endpoint = host.module().registerOrv()(&host.txHost);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->CheckKind(kOrvReceive), kOrvOk);
}

// A refused registration calls nothing but GetVersion and GetKind, and leaves both
// endpoints bound to their first hosts.
TEST(Registration, RefusedHostsChangeNothing) {
    Host host;
    host.startStreams();
    // Starting the streams can log calls of its own; the checks below must see only what follows.
    host.log.clear();
    struct Refused {
        int32_t kind;
        int32_t kindResult;
        int32_t minor;
    };
    // Two unknown kinds with a good GetKind result, then both valid kinds with a failing result,
    // then both valid kinds with minor version 1. Each row has a single reason to be refused.
    const Refused refused[] = {{2, 0, 2}, {-1, 0, 2}, {0, 1, 2}, {1, 1, 2}, {0, 0, 1}, {1, 0, 1}};
    // The refused endpoints log here, apart from host.log, so a call that reaches one of them
    // cannot pass for a call to the first hosts.
    standin::CallLog refusedLog;
    // A deque keeps its elements in place as it grows; the module has been given the address of
    // each endpoint.
    std::deque<standin::HostEndpoint> others;
    for (const Refused& r : refused) {
        standin::HostEndpoint& other = others.emplace_back(refusedLog, r.kind);
        other.kindResult = r.kindResult;
        other.versionMinor = r.minor;
        EXPECT_EQ(host.module().registerOrv()(&other), nullptr)
            << "kind " << r.kind << ", GetKind result " << r.kindResult << ", minor " << r.minor;
    }
    uint8_t block[8] = {};
    // Once stopped, the receive side hands a block straight back, which reveals the host it is
    // bound to without relaying anything.
    host.rx->Stop(0, 0, 0, 0);
    host.rx->PutBlock(block, sizeof block, 0, 0, 0, 0);
    host.tx->PutBlock(block, sizeof block, 0, 0, 0, 0);
    // The transmit buffer got no data and is still held; Close makes the module return it, so the
    // transmit return comes second.
    host.tx->Close();
    EXPECT_TRUE(refusedLog.events.empty());
    const std::vector<standin::HostEvent> returns =
        host.log.of(standin::HostEvent::Kind::ReturnBlock);
    ASSERT_EQ(returns.size(), 2u);
    EXPECT_EQ(returns[0].endpointKind, kOrvReceive);
    EXPECT_EQ(returns[1].endpointKind, kOrvTransmit);
}

TEST(Registration, SecondRegistrationOfAKindRebindsTheSameEndpoint) {
    Host host;
    host.startStreams();
    standin::HostEndpoint second(host.log, kOrvReceive);
    IOrvApi* again = host.module().registerOrv()(&second);
    EXPECT_EQ(again, host.rx);
    int returnedToSecond = 0;
    second.onReturn = [&](uint8_t*, uint32_t) { ++returnedToSecond; };
    uint8_t block[4] = {};
    // Stopped again so that the block returns at once, this time to the newly registered host.
    host.rx->Stop(0, 0, 0, 0);
    host.rx->PutBlock(block, sizeof block, 0, 0, 0, 0);
    EXPECT_EQ(returnedToSecond, 1);
}

// A host may call into the module from inside its GetVersion or GetKind while RegisterORVDLL
// runs. Such a call is deferred like every nested call: what it hands in is relayed, and
// handed back, once the host has answered, before RegisterORVDLL returns, never inside the
// answer.
enum class Answer { Version, Kind };
// Names the side that is handed its buffer during the registration.
enum class Nested { ReceiveBlock, TransmitBuffer };

struct NestedCase {
    const char* name;
    Answer during;
    Nested call;  // the buffer handed in; the other side already waits for it
};

class CallInsideRegistration : public relay_fixture::RelayTest,
                               public testing::WithParamInterface<NestedCase> {};

TEST_P(CallInsideRegistration, IsRelayedAfterTheAnswer) {
    const NestedCase& c = GetParam();
    // This already registers the endpoints, so the hook is set only afterwards and fires in the
    // second registration alone.
    open(relay_fixture::kByteStream);
    if (c.call == Nested::ReceiveBlock) {
        feedTx("T1", 4);
        make("R1", relay_fixture::counting(4, 0x30));
    } else {
        feedRx("R1", relay_fixture::counting(4, 0x30));
        make("T1", 4);
    }
    // If the hook never runs, this text survives and the comparison with an empty trace fails,
    // instead of passing unnoticed.
    std::vector<std::string> inside{"never called"};
    const std::function<void()> handIn = [&] {
        if (c.call == Nested::ReceiveBlock) {
            putRx("R1");
        } else {
            putTx("T1");
        }
        // Taken while the host is still answering: a relay done on the spot would already show up
        // here.
        inside = trace();
    };
    (c.during == Answer::Version ? host.rxHost.onGetVersion : host.rxHost.onGetKind) = handIn;

    EXPECT_EQ(host.module().registerOrv()(&host.rxHost), host.rx);
    EXPECT_EQ(inside, std::vector<std::string>{});
    // T1 is the first buffer of the reserve and waits.
    EXPECT_EQ(trace(), std::vector<std::string>{"rx R1 4"});
    EXPECT_EQ(contents("T1"), relay_fixture::counting(4, 0x30));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CallInsideRegistration,
    testing::Values(
        NestedCase{"ReceiveBlockInsideGetVersion", Answer::Version, Nested::ReceiveBlock},
        NestedCase{"ReceiveBlockInsideGetKind", Answer::Kind, Nested::ReceiveBlock},
        NestedCase{"TransmitBufferInsideGetVersion", Answer::Version, Nested::TransmitBuffer},
        NestedCase{"TransmitBufferInsideGetKind", Answer::Kind, Nested::TransmitBuffer}),
    [](const testing::TestParamInfo<NestedCase>& info) { return std::string(info.param.name); });

}  // namespace
