// The receive endpoint: which buffers come straight back, which wait for transmit buffers,
// and what Stop and Shutdown leave in place.
#include <gtest/gtest.h>

#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::kByteStream;
using relay_fixture::kLatency;
using relay_fixture::kMarker;
using relay_fixture::kSampleStream;
using relay_fixture::RelayTest;

class ReceiveEndpoint : public RelayTest {};

enum class Refusal {
    BeforeStart,
    AfterStop,
    AfterShutdown,
    AfterReopen,
    AfterOpenZero,
    AfterClose,
    NullData,
    LengthZero
};

std::string refusalName(const testing::TestParamInfo<Refusal>& info) {
    const char* const names[] = {"BeforeStart",   "AfterStop",  "AfterShutdown", "AfterReopen",
                                 "AfterOpenZero", "AfterClose", "NullData",      "LengthZero"};
    return names[static_cast<int>(info.param)];
}

class ReceiveStraightBack : public RelayTest, public testing::WithParamInterface<Refusal> {};

TEST_P(ReceiveStraightBack, BufferComesBackAtOnceWithItsAddressAndLength) {
    const Refusal refusal = GetParam();
    host.registerScript();
    host.registerEndpoints();
    ASSERT_EQ(host.rx->Open(kSampleStream, 0, kLatency, 0, 0), kOrvOk);
    ASSERT_EQ(host.tx->Open(kSampleStream, 0, kLatency, 0, 0), kOrvOk);
    if (refusal != Refusal::BeforeStart) host.rx->Start(0, 0, 0, 0);
    switch (refusal) {
        case Refusal::AfterStop: host.rx->Stop(0, 0, 0, 0); break;
        case Refusal::AfterShutdown: host.rx->Shutdown(); break;
        // Opened again with the count both streams have: accepted, and the endpoint stops.
        case Refusal::AfterReopen:
            ASSERT_EQ(host.rx->Open(kSampleStream, 0, kLatency, 0, 0), kOrvOk);
            break;
        case Refusal::AfterOpenZero: ASSERT_EQ(host.rx->Open(0, 0, kLatency, 0, 0), kOrvOk); break;
        case Refusal::AfterClose: host.rx->Close(); break;
        default: break;
    }
    // A transmit buffer waits, so that a block taken in would be relayed into it.
    feedTx("T", 8);
    make("R", counting(8, 1));
    host.log.clear();

    uint8_t* const block = refusal == Refusal::NullData ? nullptr : data("R");
    const uint32_t length = refusal == Refusal::LengthZero ? 0 : 8;
    EXPECT_EQ(host.rx->PutBlock(block, length, 0, 0, 0, 0), kOrvOk);
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"rx " + nameOf(block) + " " + std::to_string(length)}));
    EXPECT_EQ(contents("T"), Bytes(8, kMarker));

    // Nothing of the refused buffer is left behind: the next block taken in goes first
    // into the transmit buffer still waiting.
    ASSERT_EQ(host.rx->Open(kSampleStream, 0, kLatency, 0, 0), kOrvOk);
    host.rx->Start(0, 0, 0, 0);
    feedRx("R2", counting(8, 0x40));
    EXPECT_EQ(contents("T"), counting(8, 0x40));
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReceiveStraightBack,
                         testing::Values(Refusal::BeforeStart, Refusal::AfterStop,
                                         Refusal::AfterShutdown, Refusal::AfterReopen,
                                         Refusal::AfterOpenZero, Refusal::AfterClose,
                                         Refusal::NullData, Refusal::LengthZero),
                         refusalName);

TEST_F(ReceiveEndpoint, QueuedBlocksWaitUntilTransmitBuffersTakeThem) {
    startStreaming(kByteStream);
    feedRx("R1", counting(8, 1));
    feedRx("R2", counting(8, 9));
    EXPECT_TRUE(trace().empty());

    feedTx("T1", 12);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rx R1 8", "tx T1 12"}));
    host.log.clear();
    feedTx("T2", 12);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rx R2 8", "tx T2 4"}));
    EXPECT_EQ(sentBytes(), counting(4, 13));
}

class ReceiveStopped : public RelayTest, public testing::WithParamInterface<const char*> {};

TEST_P(ReceiveStopped, QueuedBlocksStillRelayWhileNewOnesComeStraightBack) {
    startStreaming(kByteStream);
    feedRx("R1", counting(8, 1));
    if (std::string(GetParam()) == "Stop") {
        EXPECT_EQ(host.rx->Stop(0, 0, 0, 0), kOrvOk);
    } else {
        EXPECT_EQ(host.rx->Shutdown(), kOrvOk);
    }
    feedRx("R2", counting(8, 9));
    EXPECT_EQ(trace(), (std::vector<std::string>{"rx R2 8"}));
    host.log.clear();

    feedTx("T1", 8);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rx R1 8", "tx T1 8"}));
    EXPECT_EQ(contents("T1"), counting(8, 1));
    host.log.clear();
    feedTx("T2", 8);
    EXPECT_TRUE(trace().empty());
}

INSTANTIATE_TEST_SUITE_P(StopAndShutdown, ReceiveStopped, testing::Values("Stop", "Shutdown"));

// A host that hands a received block in again from inside the ReturnBlock of Close gets it
// straight back: after Close the module holds nothing.
TEST_F(ReceiveEndpoint, BlockHandedInDuringCloseComesStraightBack) {
    open();
    feedRx("R1", counting(8));
    make("late", counting(8, 0x80));
    bool handedIn = false;
    host.rxHost.onReturn = [&](uint8_t*, uint32_t) {
        if (handedIn) return;
        handedIn = true;
        host.rx->PutBlock(data("late"), size("late"), 0, 0, 0, 0);
    };
    host.rx->Close();
    host.rxHost.onReturn = nullptr;
    EXPECT_EQ(trace(), (std::vector<std::string>{"rx R1 8", "rx late 8"}));

    host.log.clear();
    host.rx->Close();
    EXPECT_TRUE(trace().empty());
}

}  // namespace
