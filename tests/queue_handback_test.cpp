// The block queues: what they hand back to the host and in which order, how they grow, and
// that unloading with blocks still queued calls nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::kByteStream;
using relay_fixture::kLatency;
using relay_fixture::RelayTest;

class BlockQueues : public RelayTest {};

TEST_F(BlockQueues, ReceiveCloseHandsQueuedBlocksBackInOrderWithFullLength) {
    open(kByteStream);
    feedRx("R0", counting(4));
    feedRx("R1", counting(512, 4));
    feedRx("R2", counting(100, 7));
    // One transmit buffer takes all of R0, the head, and the first 384 bytes of R1.
    feedTx("T1", 388);
    ASSERT_EQ(trace(), (std::vector<std::string>{"rx R0 4"}));
    host.log.clear();

    EXPECT_EQ(host.rx->Close(), kOrvOk);
    EXPECT_EQ(trace(), (std::vector<std::string>{"rx R1 512", "rx R2 100"}));
}

// Queues far beyond their initial room: every buffer comes back exactly once, in order,
// and the relayed bytes are the received bytes in order.
class QueueGrowth : public RelayTest {
protected:
    std::string rxName(int i) { return "R" + std::to_string(i); }
    std::string txName(int i) { return "T" + std::to_string(i); }

    // Received block i holds 4 bytes that identify it.
    void feedRxBlock(int i) { feedRx(rxName(i), counting(4, static_cast<uint8_t>(4 * i))); }

    void expectRelayedInOrder(int blocks) {
        std::vector<std::string> rxExpected;
        std::vector<std::string> txExpected;
        Bytes bytesExpected;
        for (int i = 0; i < blocks; ++i) {
            rxExpected.push_back("rx " + rxName(i) + " 4");
            txExpected.push_back("tx " + txName(i) + " 4");
            const Bytes block = counting(4, static_cast<uint8_t>(4 * i));
            bytesExpected.insert(bytesExpected.end(), block.begin(), block.end());
        }
        std::vector<std::string> rxSeen;
        std::vector<std::string> txSeen;
        for (const std::string& line : trace()) {
            if (line.rfind("rx ", 0) == 0) rxSeen.push_back(line);
            if (line.rfind("tx ", 0) == 0) txSeen.push_back(line);
        }
        EXPECT_EQ(rxSeen, rxExpected);
        EXPECT_EQ(txSeen, txExpected);
        EXPECT_EQ(sentBytes(), bytesExpected);
    }
};

// Received blocks pile up while few transmit buffers come, or the other way round.
class QueueGrowsAroundItsRing : public QueueGrowth,
                                public testing::WithParamInterface<const char*> {};

TEST_P(QueueGrowsAroundItsRing, KeepsOrder) {
    const bool receiveQueue = std::string(GetParam()) == "ReceiveQueue";
    startStreaming(kByteStream);
    constexpr int kBlocks = 150;
    const auto feedGrowing = [&](int i) { receiveQueue ? feedRxBlock(i) : feedTx(txName(i), 4); };
    const auto feedOther = [&](int i) { receiveQueue ? feedTx(txName(i), 4) : feedRxBlock(i); };
    int other = 0;
    for (int i = 0; i < 10; ++i) feedGrowing(i);
    // Taking five moves the head into the ring before it has to grow.
    for (; other < 5; ++other) feedOther(other);
    for (int i = 10; i < kBlocks; ++i) feedGrowing(i);
    for (; other < kBlocks; ++other) feedOther(other);
    expectRelayedInOrder(kBlocks);
}

INSTANTIATE_TEST_SUITE_P(ReceiveQueueAndTransmitRequests, QueueGrowsAroundItsRing,
                         testing::Values("ReceiveQueue", "TransmitRequests"));

TEST_F(QueueGrowth, FilledBuffersHeldBackKeepOrderWhileTheyGrow) {
    open(kByteStream);
    constexpr int kBlocks = 100;
    // Every buffer finished right after an Open starts pre-buffering afresh and waits.
    for (int i = 0; i < kBlocks - 1; ++i) {
        ASSERT_EQ(host.tx->Open(kByteStream, 0, kLatency, 0, 0), kOrvOk);
        feedTx(txName(i), 4);
        feedRxBlock(i);
    }
    ASSERT_TRUE(host.log.returnsOf(kOrvTransmit).empty());
    feedTx(txName(kBlocks - 1), 4);
    feedRxBlock(kBlocks - 1);
    expectRelayedInOrder(kBlocks);
    EXPECT_EQ(trace().back(), "invoke 0");
}

class UnloadWithBlocksQueued : public RelayTest, public testing::WithParamInterface<bool> {};

TEST_P(UnloadWithBlocksQueued, CallsNothingInTheHost) {
    open(kByteStream);
    // Two filled transmit buffers wait for the reserve.
    feedTx("T1", 8);
    feedRx("R1", counting(8));
    feedTx("T2", 8);
    if (GetParam()) {
        // Received data waits, the head partly used.
        feedRx("R2", counting(12));
        feedRx("R3", counting(12));
    } else {
        feedRx("R2", counting(8));
        // Empty transmit requests wait.
        feedTx("T3", 8);
        feedTx("T4", 8);
    }
    host.log.clear();
    host.unload();
    EXPECT_TRUE(host.log.events.empty()) << testing::PrintToString(trace());
}

INSTANTIATE_TEST_SUITE_P(ReceivedDataOrRequests, UnloadWithBlocksQueued, testing::Bool());

}  // namespace
