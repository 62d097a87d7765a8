// Benchmarks of the relay, driven through the host stand-in with a host that returns at
// once, each beside its baselines measured in the same run and interleaved with it round
// by round: the machine's copy limit (the faster of memcpy and a plain copy loop), the plain
// per-sample arithmetic, memset, and the same host calls on a relay without queues.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "baselines.h"
#include "direct_relay.h"
#include "host/standin.h"
#include "relay/sample_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of `work`, with every store it made complete.
template <class Work>
double secondsOf(Work&& work) {
    const Clock::time_point start = Clock::now();
    work();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr uint32_t kPage = 4096;
// Bytes relayed per timed round, enough to make the clock's own cost negligible.
constexpr uint64_t kRoundBytes = 256 * 1024;
constexpr int32_t kNoMute = -1;
constexpr int32_t kMuteAll = 2;

// One way of relaying: block sizes, stream width and the script settings.
struct RelayCase {
    uint32_t rxSize;
    uint32_t txSize;
    int32_t channels = 4;
    int32_t volumePercent = 100;
    int32_t mute = kNoMute;   // the muted channel 0, 1 or 2, or kNoMute
    uint32_t txDistance = 0;  // transmit buffers lie this far past receive buffers, modulo 4 KiB
};

// A loaded module, its streams started and set up as a case says, relaying between host
// buffers of fixed addresses. A burst hands in receive blocks, which queue, then as many
// bytes of transmit buffers, which the pump fills in full; blocks take their places in the
// buffer regions in turn.
class RelayRig {
public:
    explicit RelayRig(const RelayCase& relayCase, uint32_t regionBytes = 0)
        : case_(relayCase),
          groupBytes_(std::lcm(relayCase.rxSize, relayCase.txSize)),
          regionBytes_(regionBytes != 0 ? regionBytes : groupBytes_) {
        if (regionBytes_ % groupBytes_ != 0) throw std::logic_error("region holds no whole group");
        const uint32_t span = (regionBytes_ + kPage - 1) / kPage * kPage + kPage;
        arena_.resize(2 * span + 2 * kPage);
        const auto misalignment = reinterpret_cast<uintptr_t>(arena_.data()) % kPage;
        rx_ = arena_.data() + (kPage - misalignment) % kPage;
        tx_ = rx_ + span + relayCase.txDistance;
        uint32_t seed = 12345;
        for (uint32_t i = 0; i < regionBytes_; ++i) {
            seed = seed * 1664525u + 1013904223u;
            rx_[i] = static_cast<uint8_t>(seed >> 24);
        }
        host.startStreams(relayCase.channels, 3);
        host.setVolume(relayCase.volumePercent);
        if (relayCase.mute != kNoMute) host.mute(1, relayCase.mute);
        verify();
        host.log.recording = false;
        host.log.clear();
    }

    uint32_t groupBytes() const { return groupBytes_; }

    // `bursts` bursts of `burstBytes` (a multiple of groupBytes()) each, through the module.
    void relay(uint64_t burstBytes, uint64_t bursts) {
        relayThrough(host.rx, host.tx, burstBytes, bursts);
    }

    // The same host calls on other endpoints.
    void relayThrough(IOrvApi* rx, IOrvApi* tx, uint64_t burstBytes, uint64_t bursts) {
        for (uint64_t b = 0; b < bursts; ++b) {
            uint32_t at = 0;
            for (uint64_t done = 0; done < burstBytes; done += case_.rxSize) {
                rx->PutBlock(rx_ + at, case_.rxSize, 0, 0, 0, 0);
                at = advance(at, case_.rxSize);
            }
            at = 0;
            for (uint64_t done = 0; done < burstBytes; done += case_.txSize) {
                tx->PutBlock(tx_ + at, case_.txSize, 0, 0, 0, 0);
                at = advance(at, case_.txSize);
            }
        }
    }

    // Calls `copy(dst, src, n)` for the same receive blocks and places as relay() fills.
    template <class Copy>
    void forEachBlock(uint64_t burstBytes, uint64_t bursts, Copy&& copy) {
        for (uint64_t b = 0; b < bursts; ++b) {
            uint32_t at = 0;
            for (uint64_t done = 0; done < burstBytes; done += case_.rxSize) {
                copy(tx_ + at, rx_ + at, case_.rxSize);
                at = advance(at, case_.rxSize);
            }
        }
    }

    standin::Host host;

private:
    // The offset of the next block in a region; the region holds whole blocks of either size.
    uint32_t advance(uint32_t at, uint32_t size) const {
        at += size;
        return at == regionBytes_ ? 0 : at;
    }

    // Relays a few groups with recording on and checks that every block came back, full,
    // with the bytes the rules give: the benchmark measures a working relay.
    void verify() {
        const uint64_t groups = std::max<uint64_t>(3, regionBytes_ / groupBytes_);
        relay(groupBytes_, groups);
        const auto txReturns = host.log.returnsOf(kOrvTransmit);
        const auto rxReturns = host.log.returnsOf(kOrvReceive);
        if (txReturns.size() != groups * groupBytes_ / case_.txSize ||
            rxReturns.size() != groups * groupBytes_ / case_.rxSize) {
            throw std::runtime_error("the relay did not hand every block back");
        }
        for (const standin::HostEvent& event : txReturns) {
            if (event.length != case_.txSize)
                throw std::runtime_error("a transmit block went short");
        }
        // Every burst starts at the front of the regions.
        std::vector<uint8_t> expected(groupBytes_);
        const double volume = case_.volumePercent / 100.0;
        for (uint32_t at = 0; at < groupBytes_; at += case_.rxSize) {
            uint8_t* out = expected.data() + at;
            const uint8_t* in = rx_ + at;
            if (case_.mute == kMuteAll) {
                std::memset(out, 0, case_.rxSize);
            } else if (case_.channels != 4) {
                std::memcpy(out, in, case_.rxSize);
            } else if (case_.mute == kNoMute) {
                bench::referenceSamples(out, in, case_.rxSize, volume);
            } else {
                bench::referenceMutedSamples(out, in, case_.rxSize, volume, case_.mute);
            }
        }
        if (std::memcmp(expected.data(), tx_, groupBytes_) != 0) {
            throw std::runtime_error("the relayed bytes differ from the rules");
        }
    }

    RelayCase case_;
    uint32_t groupBytes_;
    uint32_t regionBytes_;
    std::vector<uint8_t> arena_;
    uint8_t* rx_ = nullptr;
    uint8_t* tx_ = nullptr;
};

// Bytes per second from a byte count and seconds.
double rate(double bytes, double seconds) { return seconds > 0 ? bytes / seconds : 0; }

// A rate of bytes, shown with binary prefixes like the library's own bytes_per_second.
benchmark::Counter byteRate(double bytesPerSecond) {
    return benchmark::Counter(bytesPerSecond, benchmark::Counter::kDefaults,
                              benchmark::Counter::kIs1024);
}

// Relay throughput against the copy limit and, where they apply, the plain per-sample
// arithmetic and memset.
void relayThroughput(benchmark::State& state, RelayCase relayCase) {
    try {
        RelayRig rig(relayCase);
        const uint64_t bursts = std::max<uint64_t>(1, kRoundBytes / rig.groupBytes());
        const uint64_t burstBytes = rig.groupBytes();
        const bool scaled =
            relayCase.channels == 4 && relayCase.volumePercent != 100 && relayCase.mute != kMuteAll;
        const bool silent = relayCase.mute == kMuteAll;
        // Where the data is copied unchanged, a relay without queues shows what the host
        // calls alone leave of the copy limit.
        const bool plainCopy = relayCase.rxSize == relayCase.txSize && !silent &&
                               (relayCase.channels != 4 ||
                                (relayCase.volumePercent == 100 && relayCase.mute == kNoMute));
        bench::DirectRelay direct(rig.host.rxHost, rig.host.txHost);
        IOrvApi* directRx = direct.rx();
        IOrvApi* directTx = direct.tx();
        benchmark::DoNotOptimize(directRx);
        benchmark::DoNotOptimize(directTx);
        const double volume = relayCase.volumePercent / 100.0;
        const int32_t mutedChannel = relayCase.channels == 4 ? relayCase.mute : kNoMute;
        double moduleSeconds = 0, memcpySeconds = 0, loopSeconds = 0, scalarSeconds = 0,
               memsetSeconds = 0, directSeconds = 0;
        rig.relay(burstBytes, bursts);
        for (auto _ : state) {
            const double seconds = secondsOf([&] { rig.relay(burstBytes, bursts); });
            moduleSeconds += seconds;
            state.SetIterationTime(seconds);
            memcpySeconds += secondsOf([&] {
                rig.forEachBlock(
                    burstBytes, bursts,
                    [](uint8_t* dst, const uint8_t* src, uint32_t n) { std::memcpy(dst, src, n); });
            });
            loopSeconds +=
                secondsOf([&] { rig.forEachBlock(burstBytes, bursts, bench::copyLoop); });
            if (scaled) {
                scalarSeconds += secondsOf([&] {
                    rig.forEachBlock(
                        burstBytes, bursts, [&](uint8_t* dst, const uint8_t* src, uint32_t n) {
                            if (mutedChannel == kNoMute) {
                                bench::referenceSamples(dst, src, n, volume);
                            } else {
                                bench::referenceMutedSamples(dst, src, n, volume, mutedChannel);
                            }
                        });
                });
            }
            if (plainCopy) {
                directSeconds +=
                    secondsOf([&] { rig.relayThrough(directRx, directTx, burstBytes, bursts); });
            }
            if (silent) {
                memsetSeconds += secondsOf([&] {
                    rig.forEachBlock(
                        burstBytes, bursts,
                        [](uint8_t* dst, const uint8_t*, uint32_t n) { std::memset(dst, 0, n); });
                });
            }
        }
        const double bytes =
            static_cast<double>(burstBytes * bursts) * static_cast<double>(state.iterations());
        state.SetBytesProcessed(static_cast<int64_t>(bytes));
        const double moduleRate = rate(bytes, moduleSeconds);
        const double copyLimit = rate(bytes, std::min(memcpySeconds, loopSeconds));
        state.counters["copy_limit"] = byteRate(copyLimit);
        state.counters["vs_copy"] = moduleRate / copyLimit;
        if (scaled) {
            state.counters["scalar_ref"] = byteRate(rate(bytes, scalarSeconds));
            state.counters["vs_scalar"] = moduleRate / rate(bytes, scalarSeconds);
        }
        if (plainCopy) state.counters["direct_vs_copy"] = rate(bytes, directSeconds) / copyLimit;
        if (silent) {
            state.counters["memset"] = byteRate(rate(bytes, memsetSeconds));
            state.counters["vs_memset"] = moduleRate / rate(bytes, memsetSeconds);
        }
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

// Blocks per second through the whole path (receive PutBlock, transmit PutBlock, pump,
// both ReturnBlocks) against the same host calls on a relay without queues.
void perBlockCost(benchmark::State& state, uint32_t blockSize) {
    try {
        RelayRig rig(RelayCase{blockSize, blockSize});
        constexpr uint64_t kBlocks = 4096;
        bench::DirectRelay direct(rig.host.rxHost, rig.host.txHost);
        IOrvApi* directRx = direct.rx();
        IOrvApi* directTx = direct.tx();
        // The compiler must not see through the direct endpoints any more than the module's.
        benchmark::DoNotOptimize(directRx);
        benchmark::DoNotOptimize(directTx);
        double moduleSeconds = 0, directSeconds = 0;
        rig.relay(blockSize, kBlocks);
        for (auto _ : state) {
            const double seconds = secondsOf([&] { rig.relay(blockSize, kBlocks); });
            moduleSeconds += seconds;
            state.SetIterationTime(seconds);
            directSeconds +=
                secondsOf([&] { rig.relayThrough(directRx, directTx, blockSize, kBlocks); });
        }
        const double blocks =
            static_cast<double>(kBlocks) * static_cast<double>(state.iterations());
        state.SetItemsProcessed(static_cast<int64_t>(blocks));
        state.counters["direct_blocks"] = rate(blocks, directSeconds);
        state.counters["ns_per_block"] = moduleSeconds / blocks * 1e9;
        state.counters["cost_vs_direct"] = moduleSeconds / directSeconds;
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

// Cost per block when `queued` receive blocks wait before any transmit buffer arrives,
// against the same blocks relayed ten at a time.
void queuedCost(benchmark::State& state, uint32_t queued) {
    try {
        constexpr uint32_t kBlockSize = 64;
        constexpr uint32_t kReference = 10;
        RelayRig rig(RelayCase{kBlockSize, kBlockSize}, 16 * kBlockSize);
        const uint64_t burstBytes = uint64_t{queued} * kBlockSize;
        // The first burst grows the queues to their depth; they keep it.
        rig.relay(burstBytes, 1);
        double moduleSeconds = 0, referenceSeconds = 0;
        for (auto _ : state) {
            const double seconds = secondsOf([&] { rig.relay(burstBytes, 1); });
            moduleSeconds += seconds;
            state.SetIterationTime(seconds);
            referenceSeconds += secondsOf(
                [&] { rig.relay(uint64_t{kReference} * kBlockSize, queued / kReference); });
        }
        const double blocks = static_cast<double>(queued) * static_cast<double>(state.iterations());
        state.SetItemsProcessed(static_cast<int64_t>(blocks));
        state.counters["ns_per_block"] = moduleSeconds / blocks * 1e9;
        state.counters["cost_vs_10"] = moduleSeconds / referenceSeconds;
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

// Heap allocations per relayed block once the queues have reached their depth, over rounds
// of every kind: scaled and muted data, unequal block sizes, deep queues, settings changed
// by the scripts in between. Also the allocations while the queues grew, which shows that
// the counter sees the module's own.
void steadyAllocations(benchmark::State& state) {
    try {
        constexpr uint32_t kDeep = 1000;
        RelayRig rig(RelayCase{512, 384, 4, 50, 1});
        const uint64_t groupBytes = rig.groupBytes();
        const uint64_t blocksPerGroup = groupBytes / 512 + groupBytes / 384;
        const uint64_t growthStart = bench::allocationCount();
        rig.relay(groupBytes * kDeep, 1);
        const uint64_t growth = bench::allocationCount() - growthStart;
        uint64_t allocations = 0;
        uint64_t blocks = 0;
        for (auto _ : state) {
            const uint64_t before = bench::allocationCount();
            rig.relay(groupBytes, 64);
            rig.host.setVolume(150);
            rig.host.mute(1, 0);
            rig.relay(groupBytes * kDeep, 1);
            rig.host.setVolume(50);
            rig.host.mute(1, 1);
            // Pre-buffering starts again.
            rig.host.tx->Stop(0, 0, 0, 0);
            rig.host.tx->Start(0, 0, 0, 0);
            rig.relay(groupBytes, 4);
            allocations += bench::allocationCount() - before;
            blocks += blocksPerGroup * (64 + kDeep + 4);
        }
        state.SetItemsProcessed(static_cast<int64_t>(blocks));
        state.counters["growth_allocs"] = static_cast<double>(growth);
        state.counters["allocs_per_block"] =
            static_cast<double>(allocations) / static_cast<double>(blocks);
        if (growth == 0)
            state.SkipWithError("the counter saw no allocation of the module's queues");
        if (allocations != 0)
            state.SkipWithError("heap allocations while relaying in steady state");
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

// The piece rules alone on one instruction set, scaling 16 KiB pieces by 0.5, against the
// plain per-sample arithmetic: what the 32-bit module gains on processors without AVX2.
void kernelScaling(benchmark::State& state, KernelIsa isa) {
    constexpr uint32_t kPiece = 16 * 1024;
    constexpr double kVolume = 0.5;
    std::vector<uint8_t> src(kPiece), dst(kPiece);
    uint32_t seed = 99;
    for (uint8_t& byte : src) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    const PieceSettings settings{true, false, 0, kVolume};
    double kernelSeconds = 0, scalarSeconds = 0;
    for (auto _ : state) {
        const double seconds = secondsOf([&] {
            for (int i = 0; i < 16; ++i) copyPieceOn(isa, dst.data(), src.data(), kPiece, settings);
        });
        kernelSeconds += seconds;
        state.SetIterationTime(seconds);
        scalarSeconds += secondsOf([&] {
            for (int i = 0; i < 16; ++i)
                bench::referenceSamples(dst.data(), src.data(), kPiece, kVolume);
        });
    }
    const double bytes = 16.0 * kPiece * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["scalar_ref"] = byteRate(rate(bytes, scalarSeconds));
    state.counters["vs_scalar"] = scalarSeconds / kernelSeconds;
}

const char* isaName(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Portable:
            return "portable";
        case KernelIsa::Sse2:
            return "sse2";
        case KernelIsa::Avx2:
            return "avx2";
    }
    return "unknown";
}

std::string sizeName(const RelayCase& relayCase) {
    std::string name = std::to_string(relayCase.rxSize);
    if (relayCase.txSize != relayCase.rxSize) name += "x" + std::to_string(relayCase.txSize);
    return name;
}

void registerThroughput(const std::string& mode, RelayCase relayCase) {
    benchmark::RegisterBenchmark(("Relay/" + mode + "/" + sizeName(relayCase)).c_str(),
                                 relayThroughput, relayCase)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

void registerAll() {
    struct Mode {
        const char* name;
        int32_t channels;
        int32_t volumePercent;
        int32_t mute;
    };
    const Mode modes[] = {
        {"volume100", 4, 100, kNoMute},  {"volume50", 4, 50, kNoMute},
        {"mute_all", 4, 100, kMuteAll},  {"mute_ch1", 4, 100, 1},
        {"mute_ch1_volume50", 4, 50, 1}, {"bytes", 2, 50, kNoMute},
    };
    for (const Mode& mode : modes) {
        for (const uint32_t size : {64u, 1024u, 4096u, 16384u, 65536u}) {
            registerThroughput(mode.name,
                               RelayCase{size, size, mode.channels, mode.volumePercent, mode.mute});
        }
        registerThroughput(mode.name,
                           RelayCase{512, 384, mode.channels, mode.volumePercent, mode.mute});
    }
    // Transmit buffers 16 bytes past the receive buffers modulo the page.
    for (const uint32_t size : {4096u, 65536u}) {
        registerThroughput("volume100_near", RelayCase{size, size, 4, 100, kNoMute, 16});
    }
    for (const uint32_t size : {4u, 8u, 16u, 32u, 64u}) {
        benchmark::RegisterBenchmark(("PerBlock/" + std::to_string(size)).c_str(), perBlockCost,
                                     size)
            ->UseManualTime()
            ->Unit(benchmark::kNanosecond);
    }
    for (const uint32_t queued : {10u, 100u, 1000u, 10000u, 100000u, 1000000u}) {
        benchmark::RegisterBenchmark(("Queued/" + std::to_string(queued)).c_str(), queuedCost,
                                     queued)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Allocations/steady", steadyAllocations)->Iterations(20);
    for (const KernelIsa isa : {KernelIsa::Portable, KernelIsa::Sse2, KernelIsa::Avx2}) {
        if (isa > widestKernelIsa()) continue;
        benchmark::RegisterBenchmark(
            (std::string("Kernel/volume50/") + isaName(isa) + "/16384").c_str(), kernelScaling, isa)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("sample_kernel", isaName(widestKernelIsa()));
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
