// A four-channel stream relayed end to end, as a host with the highest latency accepted
// drives it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "relay_fixture.h"

namespace {

using relay_fixture::Bytes;
using relay_fixture::kReserve;
using relay_fixture::kSampleStream;
using relay_fixture::RelayTest;

// Drives the host through one whole run and compares the log after each step with the exact lines
// due. Three transmit buffers are queued first; each of 16 random blocks then fills the oldest
// one, and a fresh buffer takes its place. Each check drains the log into a history, from which
// the final tally of returned buffers is made. The closes come last, because they bring back the
// three buffers still unfilled, with length 0.
class EndToEnd : public RelayTest {};

using Trace = std::vector<std::string>;

// Frames of pseudo-random samples, the same for every run.
Bytes randomFrames(size_t bytes, uint32_t& seed) {
    Bytes out(bytes);
    for (uint8_t& byte : out) {
        // The caller's seed advances in place, so the next block continues the sequence instead of
        // repeating it; unsigned arithmetic wraps without overflow.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// Every sample halved, truncated toward zero.
Bytes halved(const Bytes& in) {
    Bytes out(in.size());
    for (size_t k = 0; k + 1 < in.size(); k += 2) {
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>((in[k] << 8) | in[k + 1]));
        // Division, not a right shift, which would round down: bytes FF FD are -3, and -3 / 2
        // gives -1, stored as FF FF.
        const auto half = static_cast<uint16_t>(static_cast<int16_t>(sample / 2));
        out[k] = static_cast<uint8_t>(half >> 8);
        out[k + 1] = static_cast<uint8_t>(half);
    }
    return out;
}

TEST_F(EndToEnd, FourChannelStreamAtHalfVolumeIsRelayedEndToEnd) {
    open(kSampleStream);
    host.setVolume(50);
    constexpr int kBlocks = 16;
    constexpr int kLatency = static_cast<int>(relay_fixture::kLatency);
    constexpr int kHeldBack = static_cast<int>(kReserve);
    static_assert(kBlocks > kHeldBack, "the stream goes on after the reserve");
    constexpr size_t kSize = 384;  // 96 frames
    auto name = [](char prefix, int i) { return std::string(1, prefix) + std::to_string(i); };

    Trace history;
    auto take = [&]() {
        const Trace lines = trace();
        history.insert(history.end(), lines.begin(), lines.end());
        host.log.clear();
        return lines;
    };
    // The host keeps as many transmit buffers waiting as its latency.
    for (int i = 0; i < kLatency; ++i) feedTx(name('T', i), kSize);
    EXPECT_TRUE(take().empty());

    uint32_t seed = 12345;
    std::vector<Bytes> received;
    const std::string length = " " + std::to_string(kSize);
    for (int i = 0; i < kBlocks; ++i) {
        received.push_back(randomFrames(kSize, seed));
        feedRx(name('R', i), received.back());
        Trace expected{"rx " + name('R', i) + length};
        if (i == kHeldBack - 1) {
            for (int j = 0; j < kHeldBack; ++j) expected.push_back("tx " + name('T', j) + length);
            expected.push_back("invoke 0");
        } else if (i >= kHeldBack) {
            expected.push_back("tx " + name('T', i) + length);
        }
        EXPECT_EQ(take(), expected) << "block " << i;
        feedTx(name('T', i + kLatency), kSize);
        EXPECT_TRUE(take().empty()) << "block " << i;
    }
    for (int i = 0; i < kBlocks; ++i) {
        EXPECT_EQ(contents(name('T', i)), halved(received[static_cast<size_t>(i)])) << i;
    }

    EXPECT_EQ(host.rx->Close(), kOrvOk);
    EXPECT_EQ(host.tx->Close(), kOrvOk);
    Trace waiting;
    for (int i = kBlocks; i < kBlocks + kLatency; ++i)
        waiting.push_back("tx " + name('T', i) + " 0");
    EXPECT_EQ(take(), waiting);

    // Every buffer the host handed in has come back exactly once.
    std::map<std::string, int> returns;
    for (const std::string& line : history) {
        if (line.rfind("rx ", 0) == 0 || line.rfind("tx ", 0) == 0) {
            ++returns[line.substr(3, line.find(' ', 3) - 3)];
        }
    }
    std::map<std::string, int> everyOnce;
    for (int i = 0; i < kBlocks; ++i) everyOnce[name('R', i)] = 1;
    for (int i = 0; i < kBlocks + kLatency; ++i) everyOnce[name('T', i)] = 1;
    EXPECT_EQ(returns, everyOnce);
}

}  // namespace
