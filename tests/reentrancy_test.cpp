// Hosts that call back into the module from inside ReturnBlock or the start callback: no
// buffer may be lost, handed back twice or written after it went back, and the relayed
// bytes stay in order.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::counting;
using relay_fixture::kByteStream;
using relay_fixture::kLatency;
using relay_fixture::Relayed;
using relay_fixture::RelayTest;

using Trace = std::vector<std::string>;

class ReentrantHostCalls : public RelayTest {};

enum class Trigger { RxReturn, TxReturn, Invoke };
enum class Action { PutSameTx, PutFreeTx, PutNextRx, TxStop, TxOpen, TxClose, RxRestart };

struct ReentryCase {
    const char* name;
    Trigger trigger;
    int every;  // act on every n-th call of the trigger
    Action action;
    bool lossless;  // the action discards no data, so every relayed number must go out
};

// A host that recycles a pool of transmit buffers as they come back and feeds received
// blocks whose bytes are consecutive 4-byte big-endian sequence numbers. It keeps a ledger
// of every buffer it handed in and checks every one it gets back.
class ReentrantHost : public RelayTest, public testing::WithParamInterface<ReentryCase> {
protected:
    static constexpr int kRxBlocks = 60;

    void SetUp() override {
        host.rxHost.onReturn = [this](uint8_t* data, uint32_t) {
            returned(data);
            onTrigger(Trigger::RxReturn, rxReturns_, nullptr);
        };
        host.txHost.onReturn = [this](uint8_t* data, uint32_t length) {
            returned(data);
            const std::string name = nameOf(data);
            if (length % 4 != 0 || length > size(name)) {
                faults_.push_back(name + " came back with length " + std::to_string(length));
            }
            for (uint32_t k = 0; k + 3 < length; k += 4) {
                sent_.push_back(uint32_t{data[k]} << 24 | uint32_t{data[k + 1]} << 16 |
                                uint32_t{data[k + 2]} << 8 | data[k + 3]);
            }
            snapshots_[name] = contents(name);
            freeTx_.push_back(name);
            onTrigger(Trigger::TxReturn, txReturns_, data);
        };
        host.script.callback.onInvoke = [this] { onTrigger(Trigger::Invoke, invokes_, nullptr); };
    }

    // Streams until every received block is handed in, then closes both endpoints.
    void run() {
        host.startStreams(kByteStream, kLatency);
        const size_t poolSizes[] = {8, 12, 16, 8, 20, 12};
        for (size_t i = 0; i < 6; ++i) {
            make("P" + std::to_string(i), poolSizes[i]);
            freeTx_.push_back("P" + std::to_string(i));
        }
        // In bursts: three received blocks with no buffer handed in, so that received data
        // piles up, then every free buffer at once, so that requests pile up.
        for (int cycle = 0; nextRx_ < kRxBlocks; ++cycle) {
            if (cycle % 4 == 3) {
                while (!freeTx_.empty()) handFreeTx();
            }
            handNextRx();
        }
        closing_ = true;
        host.rx->Close();
        host.tx->Close();
    }

    void expectLedgerBalanced() {
        EXPECT_EQ(faults_, Trace{});
        for (const auto& [name, count] : outstanding_) {
            EXPECT_EQ(count, 0) << name << " is still with the module";
        }
        for (const auto& [name, snapshot] : snapshots_) {
            EXPECT_EQ(contents(name), snapshot) << name << " was written after it came back";
        }
    }

    int actions_ = 0;
    std::vector<uint32_t> sent_;
    uint32_t nextSeq_ = 0;

private:
    void onTrigger(Trigger trigger, int& count, uint8_t* txData) {
        ++count;
        const ReentryCase& c = GetParam();
        if (closing_ || acting_ || trigger != c.trigger || count % c.every != 0) return;
        acting_ = true;
        ++actions_;
        switch (c.action) {
            case Action::PutSameTx: {
                const std::string name = nameOf(txData);
                for (auto it = freeTx_.begin(); it != freeTx_.end(); ++it) {
                    if (*it == name) {
                        freeTx_.erase(it);
                        break;
                    }
                }
                handTx(name);
                break;
            }
            case Action::PutFreeTx:
                if (!freeTx_.empty()) handFreeTx();
                break;
            case Action::PutNextRx: handNextRx(); break;
            case Action::TxStop: host.tx->Stop(0, 0, 0, 0); break;
            case Action::TxOpen: host.tx->Open(kByteStream, 0, kLatency, 0, 0); break;
            case Action::TxClose: host.tx->Close(); break;
            case Action::RxRestart:
                host.rx->Close();
                host.rx->Open(kByteStream, 0, kLatency, 0, 0);
                host.rx->Start(0, 0, 0, 0);
                break;
        }
        acting_ = false;
    }

    void returned(uint8_t* data) {
        const std::string name = nameOf(data);
        if (outstanding_[name] <= 0) {
            faults_.push_back(name + " came back without being with the module");
        } else {
            --outstanding_[name];
        }
    }

    void handTx(const std::string& name) {
        const auto snapshot = snapshots_.find(name);
        if (snapshot != snapshots_.end()) {
            if (contents(name) != snapshot->second)
                faults_.push_back(name + " written after return");
            snapshots_.erase(snapshot);
        }
        ++outstanding_[name];
        putTx(name);
    }

    void handFreeTx() {
        const std::string name = freeTx_.front();
        freeTx_.pop_front();
        handTx(name);
    }

    void handNextRx() {
        if (nextRx_ >= kRxBlocks) return;
        const size_t blockSizes[] = {12, 4, 20, 8, 16};
        const size_t size = blockSizes[nextRx_ % 5];
        Bytes block(size);
        for (size_t k = 0; k < size; k += 4, ++nextSeq_) {
            for (size_t b = 0; b < 4; ++b) {
                block[k + b] = static_cast<uint8_t>(nextSeq_ >> (24 - 8 * b));
            }
        }
        const std::string name = "R" + std::to_string(nextRx_++);
        make(name, block);
        ++outstanding_[name];
        putRx(name);
    }

    std::map<std::string, int> outstanding_;
    std::map<std::string, Bytes> snapshots_;
    std::deque<std::string> freeTx_;
    Trace faults_;
    int nextRx_ = 0;
    int rxReturns_ = 0;
    int txReturns_ = 0;
    int invokes_ = 0;
    bool closing_ = false;
    bool acting_ = false;
};

TEST_P(ReentrantHost, EveryBufferComesBackOnceAndDataStaysInOrder) {
    run();
    expectLedgerBalanced();
    EXPECT_GT(actions_, 0) << "the host never called back into the module";
    ASSERT_FALSE(sent_.empty());
    for (size_t i = 1; i < sent_.size(); ++i) {
        ASSERT_LT(sent_[i - 1], sent_[i]) << "relayed out of order at " << i;
    }
    if (GetParam().lossless) {
        EXPECT_EQ(sent_.front(), 0u);
        EXPECT_EQ(sent_.back() + 1, sent_.size()) << "numbers lost or repeated";
        EXPECT_GE(sent_.size(), nextSeq_ / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, ReentrantHost,
    testing::Values(
        ReentryCase{"TxReturnPutsTheSameBufferAgain", Trigger::TxReturn, 1, Action::PutSameTx,
                    true},
        ReentryCase{"TxReturnPutsAReceivedBlock", Trigger::TxReturn, 2, Action::PutNextRx, true},
        ReentryCase{"TxReturnStops", Trigger::TxReturn, 5, Action::TxStop, false},
        ReentryCase{"TxReturnOpens", Trigger::TxReturn, 4, Action::TxOpen, true},
        ReentryCase{"TxReturnCloses", Trigger::TxReturn, 7, Action::TxClose, false},
        ReentryCase{"TxReturnRestartsReceive", Trigger::TxReturn, 6, Action::RxRestart, false},
        ReentryCase{"RxReturnPutsAReceivedBlock", Trigger::RxReturn, 1, Action::PutNextRx, true},
        ReentryCase{"RxReturnPutsATransmitBuffer", Trigger::RxReturn, 1, Action::PutFreeTx, true},
        ReentryCase{"RxReturnStops", Trigger::RxReturn, 4, Action::TxStop, false},
        ReentryCase{"RxReturnOpens", Trigger::RxReturn, 3, Action::TxOpen, true},
        ReentryCase{"RxReturnClosesTransmit", Trigger::RxReturn, 3, Action::TxClose, false},
        ReentryCase{"RxReturnRestartsReceive", Trigger::RxReturn, 5, Action::RxRestart, false},
        ReentryCase{"InvokePutsATransmitBuffer", Trigger::Invoke, 1, Action::PutFreeTx, true},
        ReentryCase{"InvokeStops", Trigger::Invoke, 1, Action::TxStop, false},
        ReentryCase{"InvokeOpens", Trigger::Invoke, 1, Action::TxOpen, true},
        ReentryCase{"InvokeCloses", Trigger::Invoke, 1, Action::TxClose, false}),
    [](const testing::TestParamInfo<ReentryCase>& info) { return info.param.name; });

// A Close made from inside a hand-back of Stop or Close empties the queues the outer call
// is walking: every buffer still comes back exactly once, and nothing follows.
struct CloseInsideCase {
    const char* name;
    bool receive;    // the receive endpoint's queue, else the transmit endpoint's
    bool outerStop;  // transmit only: the outer call is Stop, else Close
};

class CloseInsideHandBack : public RelayTest,
                            public testing::WithParamInterface<CloseInsideCase> {};

TEST_P(CloseInsideHandBack, EveryBufferComesBackOnce) {
    const CloseInsideCase& c = GetParam();
    open(kByteStream);
    bool closed = false;
    const auto closeOnce = [&](IOrvApi* endpoint) {
        if (closed) return;
        closed = true;
        EXPECT_EQ(endpoint->Close(), kOrvOk);
    };
    if (c.receive) {
        for (const char* n : {"R1", "R2", "R3"}) feedRx(n, counting(4));
        host.rxHost.onReturn = [&](uint8_t*, uint32_t) { closeOnce(host.rx); };
        EXPECT_EQ(host.rx->Close(), kOrvOk);
        EXPECT_EQ(trace(), (Trace{"rx R1 4", "rx R2 4", "rx R3 4"}));
        return;
    }
    // Two filled buffers wait for the reserve and one request for data.
    feedTx("T1", 4);
    feedRx("R1", counting(4));
    feedTx("T2", 4);
    feedRx("R2", counting(4));
    feedTx("T3", 4);
    host.log.clear();
    host.txHost.onReturn = [&](uint8_t*, uint32_t) { closeOnce(host.tx); };
    EXPECT_EQ(c.outerStop ? host.tx->Stop(0, 0, 0, 0) : host.tx->Close(), kOrvOk);
    EXPECT_EQ(trace(), (Trace{"tx T1 0", "tx T2 0", "tx T3 0"}));
}

INSTANTIATE_TEST_SUITE_P(Flushes, CloseInsideHandBack,
                         testing::Values(CloseInsideCase{"ReceiveClose", true, false},
                                         CloseInsideCase{"TransmitStop", false, true},
                                         CloseInsideCase{"TransmitClose", false, false}),
                         [](const testing::TestParamInfo<CloseInsideCase>& info) {
                             return info.param.name;
                         });

// A Stop or Close from inside the first hand-over of the reserve hands the buffers still
// held back with length 0; each buffer comes back once.
class FlushInsideTheReserveHandOver : public RelayTest,
                                      public testing::WithParamInterface<const char*> {};

TEST_P(FlushInsideTheReserveHandOver, EveryBufferComesBackOnce) {
    const bool stop = std::string(GetParam()) == "Stop";
    open(kByteStream);
    bool flushed = false;
    host.txHost.onReturn = [&](uint8_t*, uint32_t) {
        if (flushed) return;
        flushed = true;
        EXPECT_EQ(stop ? host.tx->Stop(0, 0, 0, 0) : host.tx->Close(), kOrvOk);
    };
    const std::vector<Relayed> reserve = relayReserve(counting(4));
    Trace returns;
    for (const std::string& line : trace()) {
        if (line.rfind("tx ", 0) == 0) returns.push_back(line);
    }
    Trace expected{"tx " + reserve.front().tx + " 4"};
    for (size_t i = 1; i < reserve.size(); ++i) expected.push_back("tx " + reserve[i].tx + " 0");
    EXPECT_EQ(returns, expected);
}

INSTANTIATE_TEST_SUITE_P(StopAndClose, FlushInsideTheReserveHandOver,
                         testing::Values("Stop", "Close"));

// A block handed in from inside a hand-back of Stop is relayed into the buffer waiting for
// it before Stop returns.
TEST_F(ReentrantHostCalls, BlockHandedInDuringStopIsRelayedBeforeStopReturns) {
    open(kByteStream);
    feedTx("T1", 4);
    feedRx("R1", counting(4));
    feedTx("T2", 4);
    make("R2", counting(4, 0x40));
    bool handedIn = false;
    host.txHost.onReturn = [&](uint8_t*, uint32_t) {
        if (handedIn) return;
        handedIn = true;
        putRx("R2");
    };
    host.log.clear();
    EXPECT_EQ(host.tx->Stop(0, 0, 0, 0), kOrvOk);
    // T2, the first buffer finished after Stop, begins a new reserve.
    EXPECT_EQ(trace(), (Trace{"tx T1 0", "rx R2 4"}));
    EXPECT_EQ(contents("T2"), counting(4, 0x40));
}

}  // namespace
