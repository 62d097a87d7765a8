// Registration of the host's stream endpoints: version handshake and kind selection.
#include <gtest/gtest.h>

#include "host/standin.h"

using standin::Host;

namespace {

struct VersionCase {
    int32_t major;
    int32_t minor;
    bool accepted;
};

class RegistrationVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(RegistrationVersion, AcceptsInterface12AndLater) {
    const VersionCase c = GetParam();
    Host host;
    host.txHost.versionMajor = c.major;
    host.txHost.versionMinor = c.minor;
    IOrvApi* endpoint = host.module().registerOrv()(&host.txHost);
    EXPECT_EQ(endpoint != nullptr, c.accepted) << c.major << "." << c.minor;
}

INSTANTIATE_TEST_SUITE_P(Versions, RegistrationVersion,
                         testing::Values(VersionCase{1, 1, false}, VersionCase{0, 9, false},
                                         VersionCase{0, 5, false}, VersionCase{-1, 9, false},
                                         VersionCase{1, 2, true}, VersionCase{1, 7, true},
                                         VersionCase{2, 0, true}, VersionCase{3, 0, true},
                                         VersionCase{2, -5, true}));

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

TEST(Registration, UnknownKindOrFailedGetKindIsRefusedAndChangesNothing) {
    Host host;
    host.startStreams();
    uint8_t block[8] = {};
    // A refused registration must leave the receive endpoint bound to its first host.
    for (const auto& [kind, result] : {std::pair{2, 0}, std::pair{-1, 0}, std::pair{0, 1}}) {
        standin::HostEndpoint other(host.log, kind);
        other.kindResult = result;
        EXPECT_EQ(host.module().registerOrv()(&other), nullptr) << kind << "/" << result;
    }
    host.rx->Stop(0, 0, 0, 0);
    host.rx->PutBlock(block, sizeof block, 0, 0, 0, 0);
    ASSERT_EQ(host.log.returnsOf(kOrvReceive).size(), 1u);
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
    host.rx->Stop(0, 0, 0, 0);
    host.rx->PutBlock(block, sizeof block, 0, 0, 0, 0);
    EXPECT_EQ(returnedToSecond, 1);
}

TEST(Registration, EndpointsReportVersion12AndReservedGivesZero) {
    Host host;
    host.registerEndpoints();
    for (IOrvApi* endpoint : {host.rx, host.tx}) {
        int32_t major = 0;
        int32_t minor = 0;
        EXPECT_EQ(endpoint->GetVersion(&major, &minor), 0);
        EXPECT_EQ(major, 1);
        EXPECT_EQ(minor, 2);
        EXPECT_EQ(endpoint->Reserved(0xFFFFFFFFu), 0);
    }
}

}  // namespace
