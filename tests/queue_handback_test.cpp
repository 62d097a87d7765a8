// The block queues: what they hand back to the host and in which order, how they grow, and
// that unloading with blocks still queued calls nothing.
#include <gtest/gtest.h>

#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::RelayTest;

class BlockQueues : public RelayTest {};

class FlushTxOutQueue : public RelayTest,
                        public testing::WithParamInterface<const char*> {};

TEST_P(FlushTxOutQueue, HandsFilledBuffersBackWithLengthZero) {
    open(2);
    feedTx("T1", 8);
    feedRx("R1", counting(8, 1));
    feedTx("T2", 8);
    feedRx("R2", counting(6, 9));
    // Both buffers are filled and wait for the reserve of three.
    ASSERT_EQ(trace(), (std::vector<std::string>{"rx R1 8", "rx R2 6"}));
    EXPECT_EQ(contents("T1"), counting(8, 1));
    host.log.clear();

    const std::string operation = GetParam();
    if (operation == "Stop") {
        EXPECT_EQ(host.tx->Stop(0, 0, 0, 0), kOrvOk);
    } else {
        EXPECT_EQ(host.tx->Close(), kOrvOk);
    }
    EXPECT_EQ(trace(), (std::vector<std::string>{"tx T1 0", "tx T2 0"}));
}

INSTANTIATE_TEST_SUITE_P(TransmitStopAndClose, FlushTxOutQueue, testing::Values("Stop", "Close"));

TEST_F(BlockQueues, ReceiveCloseHandsQueuedBlocksBackInOrderWithFullLength) {
    open(2);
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

TEST_F(QueueGrowth, ReceiveQueueKeepsOrderWhileItGrowsAroundItsRing) {
    startStreaming(2);
    constexpr int kBlocks = 150;
    int tx = 0;
    for (int i = 0; i < 10; ++i) feedRxBlock(i);
    // Taking five moves the head into the ring before it has to grow.
    for (; tx < 5; ++tx) feedTx(txName(tx), 4);
    for (int i = 10; i < kBlocks; ++i) feedRxBlock(i);
    for (; tx < kBlocks; ++tx) feedTx(txName(tx), 4);
    expectRelayedInOrder(kBlocks);
}

TEST_F(QueueGrowth, TransmitRequestsKeepOrderWhileTheyGrowAroundTheirRing) {
    startStreaming(2);
    constexpr int kBlocks = 150;
    int rx = 0;
    for (int i = 0; i < 10; ++i) feedTx(txName(i), 4);
    for (; rx < 5; ++rx) feedRxBlock(rx);
    for (int i = 10; i < kBlocks; ++i) feedTx(txName(i), 4);
    for (; rx < kBlocks; ++rx) feedRxBlock(rx);
    expectRelayedInOrder(kBlocks);
}

TEST_F(QueueGrowth, FilledBuffersHeldBackKeepOrderWhileTheyGrow) {
    open(2);
    constexpr int kBlocks = 100;
    // Every buffer finished right after an Open starts pre-buffering afresh and waits.
    for (int i = 0; i < kBlocks - 1; ++i) {
        ASSERT_EQ(host.tx->Open(2, 0, 3, 0, 0), kOrvOk);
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
    open(2);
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
