// The channel counts both Opens keep for the two streams: which Open takes a count, which is
// refused with the channel message, and what Close and Shutdown do to the counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::kByteStream;
using relay_fixture::kLatency;
using relay_fixture::kRefusedLatency;
using relay_fixture::kReserve;
using relay_fixture::kSampleStream;
using relay_fixture::RelayTest;
using relay_fixture::repeated;

// Holds the cases that go on to relay data after a refused Open, so that the endpoint's working
// state is checked as well as the stored counts.
class ChannelCounts : public RelayTest {};

// Compared whole with a line of the trace, so the leading "message " has to stay: the table test
// picks out message lines by that prefix.
const std::string kRxUnequal =
    "message 3 OrvaneRx2Tx: RX Stream: Number of synchronous channels for RX and TX are not equal!";
const std::string kTxUnequal =
    "message 3 OrvaneRx2Tx: TX Stream: Number of synchronous channels for RX and TX are not equal!";
// The text quotes the latency that was asked for, so it is built from the same constant the cases
// pass to Open.
const std::string kLatencyRefused = "message 3 OrvaneRx2Tx: TX Stream: Chosen latency (" +
                                    std::to_string(kRefusedLatency) +
                                    ") is too slow for streaming Rx data directly!";

enum class Op { RxOpen, TxOpen, RxClose, TxClose, RxShutdown, TxShutdown };

// One call and what it must give. The channel count and latency are read for the two Opens only;
// Close and Shutdown ignore them.
struct Step {
    Op op;
    int32_t channels;
    uint32_t latency;
    int32_t result;
    std::string message;  // empty: no message
};

Step rxOpen(int32_t channels, int32_t result = kOrvOk, std::string message = "") {
    return {Op::RxOpen, channels, kLatency, result, std::move(message)};
}
// Latency comes last because few cases change it; a case that does must also spell out its result
// and message.
Step txOpen(int32_t channels, int32_t result = kOrvOk, std::string message = "",
            uint32_t latency = kLatency) {
    return {Op::TxOpen, channels, latency, result, std::move(message)};
}
Step call(Op op) { return {op, 0, 0, kOrvOk, ""}; }

// The steps run in order on one module, so each starts from the counts the earlier ones left. The
// name becomes part of the test's name: it must be unique and made of letters, digits or
// underscores.
struct BookkeepingCase {
    const char* name;
    std::vector<Step> steps;
};

class ChannelBookkeeping : public RelayTest, public testing::WithParamInterface<BookkeepingCase> {};

TEST_P(ChannelBookkeeping, OpensTakeOrRefuseCountsAsStored) {
    // Refusal messages arrive through the script services' callback, so these are registered
    // before any step runs.
    host.registerScript();
    host.registerEndpoints();
    int index = 0;
    for (const Step& step : GetParam().steps) {
        // Emptied before each step, so that a message is counted for the step that caused it and
        // no other.
        host.log.clear();
        int32_t result = 0;
        switch (step.op) {
            case Op::RxOpen: result = host.rx->Open(step.channels, 0, step.latency, 0, 0); break;
            case Op::TxOpen: result = host.tx->Open(step.channels, 0, step.latency, 0, 0); break;
            case Op::RxClose: result = host.rx->Close(); break;
            case Op::TxClose: result = host.tx->Close(); break;
            case Op::RxShutdown: result = host.rx->Shutdown(); break;
            case Op::TxShutdown: result = host.tx->Shutdown(); break;
        }
        EXPECT_EQ(result, step.result) << "step " << index;
        // An accepted step expects an empty list, so a stray message fails it just as a missing or
        // doubled one fails a refused step.
        std::vector<std::string> expected;
        if (!step.message.empty()) expected.push_back(step.message);
        std::vector<std::string> messages;
        for (const std::string& line : trace()) {
            if (line.rfind("message ", 0) == 0) messages.push_back(line);
        }
        EXPECT_EQ(messages, expected) << "step " << index;
        // A failed step does not end the sequence, and later ones build on its counts, so the
        // lowest step number reported is the one to look at first.
        ++index;
    }
}

// An Open is refused when both counts are equal and not 0 and it asks for another count that is
// not 0. A refused one stores nothing: from 4 and 4, receive asking for 2 is refused, and transmit
// asking for 2 is then refused too; had the 2 been stored, the counts would differ and transmit
// would get its 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ChannelBookkeeping,
    testing::Values(
        // Reopened with another count while both streams are open with one count.
        BookkeepingCase{"ReceiveReopenedWithOtherCount",
                        {rxOpen(4), txOpen(4), rxOpen(2, kOrvRefused, kRxUnequal),
                         txOpen(2, kOrvRefused, kTxUnequal), rxOpen(4)}},
        BookkeepingCase{"TransmitReopenedWithOtherCount",
                        {rxOpen(4), txOpen(4), txOpen(2, kOrvRefused, kTxUnequal),
                         rxOpen(2, kOrvRefused, kRxUnequal), txOpen(4)}},
        // Reopened with the count both have: accepted; the transmit side goes on to its
        // latency limit.
        BookkeepingCase{"ReopenedWithTheSameCount",
                        {rxOpen(4), txOpen(4), rxOpen(4), txOpen(4),
                         txOpen(4, kOrvRefused, kLatencyRefused, kRefusedLatency)}},
        // While a count is 0 or the two differ, any count is taken.
        BookkeepingCase{"UnequalOrClosedCountsTakeAnyCount",
                        {txOpen(4), rxOpen(2), txOpen(6), rxOpen(3), txOpen(3),
                         rxOpen(5, kOrvRefused, kRxUnequal)}},
        BookkeepingCase{"OpenWithZeroClearsTheCount",
                        {rxOpen(4), txOpen(4), rxOpen(0), txOpen(2), rxOpen(2), txOpen(0),
                         rxOpen(5), txOpen(5), txOpen(6, kOrvRefused, kTxUnequal)}},
        BookkeepingCase{
            "CloseClearsTheCount",
            {rxOpen(4), txOpen(4), call(Op::RxClose), txOpen(2), rxOpen(2), call(Op::TxClose),
             rxOpen(6), txOpen(6), rxOpen(4, kOrvRefused, kRxUnequal)}},
        BookkeepingCase{"ShutdownKeepsTheCounts",
                        {rxOpen(4), txOpen(4), call(Op::RxShutdown), call(Op::TxShutdown),
                         txOpen(2, kOrvRefused, kTxUnequal), rxOpen(2, kOrvRefused, kRxUnequal)}},
        // A transmit Open refused for its latency has still taken its count.
        BookkeepingCase{"LatencyRefusalStillTakesTheCount",
                        {rxOpen(4), txOpen(4, kOrvRefused, kLatencyRefused, kRefusedLatency),
                         rxOpen(2, kOrvRefused, kRxUnequal)}}),
    [](const testing::TestParamInfo<BookkeepingCase>& info) { return info.param.name; });

// The block must still reach the buffer unchanged after the refusal, with no new Open or Start in
// between.
TEST_F(ChannelCounts, RefusedReceiveReopenLeavesTheEndpointRunning) {
    startStreaming(kSampleStream);
    EXPECT_EQ(host.rx->Open(kByteStream, 0, kLatency, 0, 0), kOrvRefused);
    feedTx("T", 8);
    feedRx("R", counting(8, 1));
    EXPECT_EQ(contents("T"), counting(8, 1));
}

TEST_F(ChannelCounts, RefusedTransmitReopenKeepsSampleModeAndStreaming) {
    startStreaming(kSampleStream);
    // At half volume the two kinds of stream can be told apart: sample mode turns 40 00 (16384)
    // into 20 00 (8192), while a byte stream would pass it on as it is.
    host.setVolume(50);
    EXPECT_EQ(host.tx->Open(kByteStream, 0, kLatency, 0, 0), kOrvRefused);
    feedTx("T", 4);
    feedRx("R", Bytes{0x40, 0x00, 0xC0, 0x00});
    // No restart: the buffer goes out at once, its samples still scaled.
    EXPECT_EQ(trace(), (std::vector<std::string>{kTxUnequal, "rx R 4", "tx T 4"}));
    EXPECT_EQ(contents("T"), (Bytes{0x20, 0x00, 0xE0, 0x00}));
}

TEST_F(ChannelCounts, TransmitOpenRefusedForLatencyTakesTheCountButKeepsSampleMode) {
    host.registerScript();
    host.registerEndpoints();
    ASSERT_EQ(host.tx->Open(kSampleStream, 0, kLatency, 0, 0), kOrvOk);
    ASSERT_EQ(host.rx->Open(kByteStream, 0, kLatency, 0, 0), kOrvOk);
    host.rx->Start(0, 0, 0, 0);
    // The receive count differs, so the byte stream's count is taken before the latency
    // refuses.
    EXPECT_EQ(host.tx->Open(kByteStream, 0, kRefusedLatency, 0, 0), kOrvRefused);
    // Refused only because both counts are now the byte stream's, which shows that the transmit
    // Open kept its count although it failed. Had it still held the sample stream's count, the two
    // would differ and 3 would be taken.
    EXPECT_EQ(host.rx->Open(3, 0, kLatency, 0, 0), kOrvRefused);
    host.setVolume(50);
    host.log.clear();
    relayReserve(Bytes{0x40, 0x00, 0xC0, 0x00});
    // The halved samples show that the mode still comes from the first, accepted transmit Open,
    // though the stored count is now the byte stream's. Count and mode can therefore disagree
    // after a latency refusal.
    EXPECT_EQ(sentBytes(), repeated(Bytes{0x20, 0x00, 0xE0, 0x00}, kReserve));
}

}  // namespace
