// The transmit endpoint: the latency limit, what Open, Stop, Close, Start and Shutdown do
// to the buffers and settings, and buffers that could never be filled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::join;
using relay_fixture::kByteStream;
using relay_fixture::kLatency;
using relay_fixture::kMarker;
using relay_fixture::kRefusedLatency;
using relay_fixture::kReserve;
using relay_fixture::kSampleStream;
using relay_fixture::Relayed;
using relay_fixture::RelayTest;
using relay_fixture::repeated;
using relay_fixture::slice;

class TransmitEndpoint : public RelayTest {};

using Trace = std::vector<std::string>;

std::string latencyMessage(const std::string& shown) {
    return "message 3 OrvaneRx2Tx: TX Stream: Chosen latency (" + shown +
           ") is too slow for streaming Rx data directly!";
}

struct LatencyCase {
    uint32_t latency;
    int32_t result;
    std::string shown;  // the latency as the message shows it; empty: no message
};

class TransmitLatency : public RelayTest, public testing::WithParamInterface<LatencyCase> {};

TEST_P(TransmitLatency, AboveTheHighestAcceptedIsRefusedWithTheLatencyMessage) {
    const LatencyCase c = GetParam();
    host.registerScript();
    host.registerEndpoints();
    host.log.clear();
    EXPECT_EQ(host.tx->Open(kSampleStream, 0, c.latency, 0, 0), c.result);
    EXPECT_EQ(trace(), (c.shown.empty() ? Trace{} : Trace{latencyMessage(c.shown)}));
}

INSTANTIATE_TEST_SUITE_P(
    Latencies, TransmitLatency,
    testing::Values(LatencyCase{0, kOrvOk, ""}, LatencyCase{kLatency, kOrvOk, ""},
                    LatencyCase{kRefusedLatency, kOrvRefused, std::to_string(kRefusedLatency)},
                    LatencyCase{1000, kOrvRefused, "1000"},
                    LatencyCase{0x80000000u, kOrvRefused, "-2147483648"},
                    LatencyCase{0xFFFFFFFFu, kOrvRefused, "-1"}));

TEST_F(TransmitEndpoint, TransmitOpenWithZeroChannelsCopiesBytesAndRestarts) {
    startStreaming(kSampleStream);
    host.setVolume(50);
    EXPECT_EQ(host.tx->Open(0, 0, kLatency, 0, 0), kOrvOk);
    const Bytes samples{0x40, 0x00, 0xC0, 0x00};
    relayBlocks(kReserve - 1, samples);
    EXPECT_TRUE(host.log.returnsOf(kOrvTransmit).empty());
    relayBlocks(1, samples);
    EXPECT_EQ(sentBytes(), repeated(samples, kReserve));
}

// Stop and Close hand back the filled buffers not yet sent, oldest first, with length 0
// however much was filled. Close then hands back the waiting requests with length 0 too and
// ends sample mode; Stop keeps the requests, and the first buffer finished after it begins
// a new reserve.
class TransmitHandBack : public RelayTest, public testing::WithParamInterface<const char*> {};

TEST_P(TransmitHandBack, FilledBuffersComeBackWithLengthZero) {
    const bool close = std::string(GetParam()) == "Close";
    const Bytes frame{0x40, 0x00, 0xC0, 0x00};
    const Bytes halved{0x20, 0x00, 0xE0, 0x00};
    open(kSampleStream);
    host.setVolume(50);
    feedTx("T1", 8);
    feedRx("R1", join({frame, frame}));
    // Filled with 6 of its 8 bytes.
    feedTx("T2", 8);
    feedRx("R2", join({frame, slice(frame, 0, 2)}));
    feedTx("T3", 4);
    feedTx("T4", 6);
    // Two filled buffers wait for the reserve, two empty ones for received data.
    ASSERT_EQ(trace(), (Trace{"rx R1 8", "rx R2 6"}));
    EXPECT_EQ(contents("T1"), join({halved, halved}));
    EXPECT_EQ(contents("T2", 6), join({halved, slice(halved, 0, 2)}));
    host.log.clear();

    if (close) {
        EXPECT_EQ(host.tx->Close(), kOrvOk);
        EXPECT_EQ(trace(), (Trace{"tx T1 0", "tx T2 0", "tx T3 0", "tx T4 0"}));
        // Nothing is left queued, and the stream is no longer one of 16-bit samples.
        host.log.clear();
        feedRx("R3", frame);
        EXPECT_TRUE(trace().empty());
        feedTx("T5", 4);
        EXPECT_EQ(trace(), (Trace{"rx R3 4"}));
        EXPECT_EQ(contents("T5"), frame);
        return;
    }
    EXPECT_EQ(host.tx->Stop(0, 0, 0, 0), kOrvOk);
    EXPECT_EQ(trace(), (Trace{"tx T1 0", "tx T2 0"}));
    // T3 and T4 are still queued, still for samples, and begin the new reserve.
    host.log.clear();
    feedRx("R3", frame);
    feedRx("R4", join({frame, slice(frame, 0, 2)}));
    EXPECT_EQ(trace(), (Trace{"rx R3 4", "rx R4 6"}));
    host.log.clear();
    const std::vector<Relayed> rest = relayBlocks(kReserve - 2, frame);
    Trace expected;
    for (const Relayed& block : rest) expected.push_back("rx " + block.rx + " 4");
    expected.insert(expected.end(), {"tx T3 4", "tx T4 6"});
    for (const Relayed& block : rest) expected.push_back("tx " + block.tx + " 4");
    expected.push_back("invoke 0");
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(sentBytes(),
              join({halved, halved, slice(halved, 0, 2), repeated(halved, kReserve - 2)}));
}

INSTANTIATE_TEST_SUITE_P(StopAndClose, TransmitHandBack, testing::Values("Stop", "Close"));

TEST_F(TransmitEndpoint, TransmitPutBlockWithoutReceivedDataCallsNothing) {
    open(kSampleStream);
    feedTx("T", 8);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(contents("T"), Bytes(8, kMarker));
}

TEST_F(TransmitEndpoint, TransmitStartChangesNothing) {
    open(kByteStream);
    relayBlocks(1);
    host.log.clear();
    EXPECT_EQ(host.tx->Start(0, 0, 0, 0), kOrvOk);
    EXPECT_TRUE(trace().empty());
    // The first buffer still counts toward the reserve: no restart was made.
    relayBlocks(kReserve - 1);
    EXPECT_EQ(host.log.returnsOf(kOrvTransmit).size(), kReserve);
}

TEST_F(TransmitEndpoint, TransmitShutdownRestoresVolumeAndMuteAndKeepsEverythingElse) {
    startStreaming(kSampleStream);
    host.setVolume(50);
    host.mute(1, 2);
    ASSERT_EQ(host.tx->Open(kSampleStream, 0, kLatency, 0, 0), kOrvOk);
    feedTx("T1", 4);
    feedRx("R1", counting(4, 1));
    feedTx("T2", 4);
    feedRx("R2", counting(4, 1));
    // Two filled buffers wait; received data waits; a restart is pending.
    feedRx("R3", Bytes{0x40, 0x00, 0xC0, 0x00});
    ASSERT_EQ(host.tx->Open(kSampleStream, 0, kLatency, 0, 0), kOrvOk);
    host.log.clear();

    EXPECT_EQ(host.tx->Shutdown(), kOrvOk);
    EXPECT_EQ(trace(), (Trace{"release"}));
    host.log.clear();
    // The pending restart holds back the third buffer, filled unscaled and unmuted.
    feedTx("T3", 4);
    EXPECT_EQ(trace(), (Trace{"rx R3 4"}));
    EXPECT_EQ(contents("T3"), (Bytes{0x40, 0x00, 0xC0, 0x00}));
    // The buffers after it fill the reserve (at least one: the one carrying the restart
    // waits whatever is held), and all go out without the released callback.
    const std::vector<Relayed> rest = relayBlocks(kReserve > 3 ? kReserve - 3 : 1);
    Trace expected{"rx R3 4"};
    for (const Relayed& block : rest) expected.push_back("rx " + block.rx + " 4");
    expected.insert(expected.end(), {"tx T1 4", "tx T2 4", "tx T3 4"});
    for (const Relayed& block : rest) expected.push_back("tx " + block.tx + " 4");
    EXPECT_EQ(trace(), expected);
    // Both counts are still the sample stream's.
    host.log.clear();
    EXPECT_EQ(host.rx->Open(kByteStream, 0, kLatency, 0, 0), kOrvRefused);
}

// A transmit buffer that could never be filled goes straight back with nothing to send and
// holds up nothing.
struct UnfillableCase {
    bool nullData;
    uint32_t size;
};

class TransmitUnfillable : public RelayTest, public testing::WithParamInterface<UnfillableCase> {};

TEST_P(TransmitUnfillable, ComesStraightBackAndHoldsUpNothing) {
    startStreaming(kByteStream);
    feedRx("R1", counting(8, 1));
    make("Z", 4);
    host.log.clear();
    uint8_t* const buffer = GetParam().nullData ? nullptr : data("Z");
    EXPECT_EQ(host.tx->PutBlock(buffer, GetParam().size, 0, 0, 0, 0), kOrvOk);
    EXPECT_EQ(trace(), (Trace{"tx " + nameOf(buffer) + " 0"}));

    host.log.clear();
    feedTx("T1", 8);
    EXPECT_EQ(trace(), (Trace{"rx R1 8", "tx T1 8"}));
    EXPECT_EQ(contents("T1"), counting(8, 1));
    EXPECT_EQ(contents("Z"), Bytes(4, kMarker));
}

INSTANTIATE_TEST_SUITE_P(NullOrEmpty, TransmitUnfillable,
                         testing::Values(UnfillableCase{true, 8}, UnfillableCase{false, 0},
                                         UnfillableCase{true, 0}));

}  // namespace
