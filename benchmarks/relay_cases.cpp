// The cases that relay through the module as a host would: throughput of each kind of stream
// and block size, the cost per block, deep queues and the heap allocations in steady state.
#include "relay_cases.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "allocation_counter.h"
#include "direct_relay.h"
#include "host/relay_rules.h"

namespace bench {

namespace {

// True when the samples of `relayCase` go through the scaling piece rules.
bool isScaled(const RelayCase& relayCase) {
    return relayCase.channels == relay_rules::kSampleChannels && relayCase.volumePercent != 100 &&
           relayCase.mute != kMuteAll;
}

// Contenders that relay the rig's blocks through a relay without queues, one for each way of
// copying; their indices go to `group`, the relays to `relays`.
void addDirectRelays(std::vector<Contender>& contenders, std::vector<size_t>& group,
                     std::vector<std::unique_ptr<DirectRelay>>& relays, RelayRig& rig,
                     uint64_t burstBytes, uint64_t bursts) {
    for (const BlockWay& way : copyWays()) {
        relays.push_back(
            std::make_unique<DirectRelay>(rig.host.rxHost, rig.host.txHost, way.write));
        IOrvApi* rx = relays.back()->rx();
        IOrvApi* tx = relays.back()->tx();
        // The compiler must not see through the direct endpoints any more than the module's.
        opaque(rx);
        opaque(tx);
        group.push_back(contenders.size());
        contenders.push_back({way.name, [&rig, rx, tx, burstBytes, bursts] {
                                  rig.relayThrough(rx, tx, burstBytes, bursts);
                              }});
    }
}

// The compared module doing the module's unit of work: the one baseline of a comparison.
Comparison comparedModule(std::vector<Contender>& contenders, std::function<void()> unit) {
    Comparison comparison{":compared", "compared module", {contenders.size()}};
    contenders.push_back({"compared module", std::move(unit)});
    return comparison;
}

// The rig of the compared module, loaded beside the module of `rig`, which is checked again
// once the other runs: the two modules share no state.
std::unique_ptr<RelayRig> comparedRig(RelayRig& rig, const RelayCase& relayCase,
                                      const Modules& modules, uint32_t regionBytes = 0) {
    auto compared = std::make_unique<RelayRig>(relayCase, modules.compared, regionBytes);
    rig.verify();
    return compared;
}

// Relay throughput against the baselines that apply: the fastest copy and the fastest relay
// without queues where the data goes unchanged, the plain formula where samples are scaled,
// the fastest zeroing under the whole-stream mute; or against the compared module.
std::vector<Result> relayThroughput(const std::string& key, const std::string& label,
                                    const RelayCase& relayCase, const TimingOptions& timing,
                                    const Modules& modules) {
    RelayRig rig(relayCase, modules.module);
    const uint64_t burstBytes = rig.groupBytes();
    const uint64_t bursts = std::max<uint64_t>(1, kUnitBytes / burstBytes);
    const bool silent = relayCase.mute == kMuteAll;
    const bool scaled = isScaled(relayCase);
    const bool unchanged = relayCase.channels != relay_rules::kSampleChannels ||
                           (relayCase.volumePercent == 100 && relayCase.mute == kNoMute);
    const bool sameSizes = relayCase.rxSize == relayCase.txSize;

    std::vector<Contender> contenders{{"module", [&] { rig.relay(burstBytes, bursts); }}};
    std::vector<Comparison> comparisons;
    std::vector<std::unique_ptr<DirectRelay>> directRelays;
    std::unique_ptr<RelayRig> compared;
    if (modules.comparing()) {
        compared = comparedRig(rig, relayCase, modules);
        comparisons.push_back(
            comparedModule(contenders, [&] { compared->relay(burstBytes, bursts); }));
    } else if (silent) {
        comparisons.push_back({":zero", "fastest zeroing", {}});
        addWays(contenders, comparisons.back().group, rig, burstBytes, bursts, zeroWays());
    } else if (scaled) {
        const double volume = *relay_rules::volumeFactor(relayCase.volumePercent);
        const int32_t mutedChannel = relayCase.mute;
        comparisons.push_back({":formula", "plain formula", {contenders.size()}});
        contenders.push_back(
            {"plain formula", [&rig, burstBytes, bursts, volume, mutedChannel] {
                 rig.forEachBlock(burstBytes, bursts,
                                  [&](uint8_t* dst, const uint8_t* src, uint32_t n) {
                                      if (mutedChannel == kNoMute) {
                                          referenceSamples(dst, src, n, volume);
                                      } else {
                                          referenceMutedSamples(dst, src, n, volume, mutedChannel);
                                      }
                                  });
             }});
    } else {
        comparisons.push_back({":copy", "fastest copy", {}});
        addWays(contenders, comparisons.back().group, rig, burstBytes, bursts, copyWays());
        if (unchanged && sameSizes) {
            comparisons.push_back({":direct", "relay without queues", {}});
            addDirectRelays(contenders, comparisons.back().group, directRelays, rig, burstBytes,
                            bursts);
        }
    }

    const Rounds rounds = measure(contenders, timing);
    const double bytes = static_cast<double>(burstBytes * bursts);
    return resultsOf(rounds, comparisons, key, label, "GiB/s", Better::Higher,
                     [bytes](double seconds) { return gibPerSecond(bytes, seconds); });
}

// Cost per block through the whole path (receive PutBlock, transmit PutBlock, pump, both
// ReturnBlocks) against the same host calls on a relay without queues, or against the
// compared module.
std::vector<Result> perBlockCost(const std::string& key, const std::string& label,
                                 uint32_t blockSize, const TimingOptions& timing,
                                 const Modules& modules) {
    constexpr uint64_t kBlocks = 4096;
    const RelayCase relayCase{blockSize, blockSize};
    RelayRig rig(relayCase, modules.module);
    std::vector<Contender> contenders{{"module", [&] { rig.relay(blockSize, kBlocks); }}};
    std::vector<Comparison> comparisons;
    std::vector<std::unique_ptr<DirectRelay>> directRelays;
    std::unique_ptr<RelayRig> compared;
    if (modules.comparing()) {
        compared = comparedRig(rig, relayCase, modules);
        comparisons.push_back(
            comparedModule(contenders, [&] { compared->relay(blockSize, kBlocks); }));
    } else {
        comparisons.push_back({":direct", "relay without queues", {}});
        addDirectRelays(contenders, comparisons.back().group, directRelays, rig, blockSize,
                        kBlocks);
    }
    const Rounds rounds = measure(contenders, timing);
    return resultsOf(rounds, comparisons, key, label, "ns/block", Better::Lower,
                     [](double seconds) { return seconds / kBlocks * 1e9; });
}

// Cost per block when `queued` receive blocks wait before any transmit buffer arrives,
// against the same blocks relayed ten at a time, or against the compared module.
std::vector<Result> queuedCost(const std::string& key, const std::string& label, uint32_t queued,
                               const TimingOptions& timing, const Modules& modules) {
    constexpr uint32_t kBlockSize = 64;
    constexpr uint32_t kReference = 10;
    const RelayCase relayCase{kBlockSize, kBlockSize};
    RelayRig rig(relayCase, modules.module, 16 * kBlockSize);
    const uint64_t burstBytes = uint64_t{queued} * kBlockSize;
    // The first burst grows the queues to their depth; they keep it.
    rig.relay(burstBytes, 1);
    std::vector<Contender> contenders{{"module", [&] { rig.relay(burstBytes, 1); }}};
    std::vector<Comparison> comparisons;
    std::unique_ptr<RelayRig> compared;
    if (modules.comparing()) {
        compared = comparedRig(rig, relayCase, modules, 16 * kBlockSize);
        compared->relay(burstBytes, 1);
        comparisons.push_back(comparedModule(contenders, [&] { compared->relay(burstBytes, 1); }));
    } else {
        comparisons.push_back({":q10", "10 queued", {contenders.size()}});
        contenders.push_back({"10 queued", [&] {
                                  rig.relay(uint64_t{kReference} * kBlockSize, queued / kReference);
                              }});
    }
    const Rounds rounds = measure(contenders, timing);
    return resultsOf(rounds, comparisons, key, label, "ns/block", Better::Lower,
                     [queued](double seconds) { return seconds / queued * 1e9; });
}

// What the allocation counter saw of one module.
struct Allocations {
    uint64_t growth;        // while its queues grew
    double steadyPerBlock;  // per block once they had their depth
};

constexpr int kAllocationRounds = 20;

// Heap allocations per relayed block of the module at `modulePath` once its queues have
// reached their depth, over rounds of every kind: scaled and muted data, unequal block
// sizes, deep queues, settings changed by the scripts in between; and the allocations while
// the queues grew, which show that the counter sees the module's own.
Allocations countAllocations(const std::string& modulePath) {
    constexpr uint32_t kDeep = 1000;
    RelayRig rig(RelayCase{512, 384, 4, 50, 1}, modulePath);
    countAllocationsOf(rig.host.module());
    const uint64_t groupBytes = rig.groupBytes();
    const uint64_t blocksPerGroup = groupBytes / 512 + groupBytes / 384;
    const uint64_t growthStart = allocationCount();
    rig.relay(groupBytes * kDeep, 1);
    const uint64_t growth = allocationCount() - growthStart;
    uint64_t allocations = 0;
    uint64_t blocks = 0;
    for (int round = 0; round < kAllocationRounds; ++round) {
        const uint64_t before = allocationCount();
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
        allocations += allocationCount() - before;
        blocks += blocksPerGroup * (64 + kDeep + 4);
    }
    if (growth == 0) {
        throw std::runtime_error("the counter saw no allocation of the queues of module " +
                                 modulePath);
    }
    return {growth, static_cast<double>(allocations) / static_cast<double>(blocks)};
}

// The module's allocations per block in steady state beside those while its queues grew,
// or beside the compared module's in steady state.
std::vector<Result> steadyAllocations(const std::string& key, const std::string& label,
                                      const Modules& modules) {
    const Allocations counted = countAllocations(modules.module);
    Result result;
    result.key = key + ":count";
    result.label = label;
    result.module = counted.steadyPerBlock;
    result.unit = "allocs/block";
    result.baseline = "allocations while the queues grew";
    result.baselineFigure = static_cast<double>(counted.growth);
    if (modules.comparing()) {
        result.key = key + ":compared";
        result.baseline = "compared module";
        result.baselineFigure = countAllocations(modules.compared).steadyPerBlock;
    }
    result.better = Better::Neither;
    result.rounds = kAllocationRounds;
    return {result};
}

std::string sizeKey(const RelayCase& relayCase) {
    std::string name = std::to_string(relayCase.rxSize);
    if (relayCase.txSize != relayCase.rxSize) name += "x" + std::to_string(relayCase.txSize);
    return name;
}

std::string sizeLabel(const RelayCase& relayCase) {
    if (relayCase.txSize == relayCase.rxSize) return bytesLabel(relayCase.rxSize);
    return std::to_string(relayCase.rxSize) + " / " + bytesLabel(relayCase.txSize);
}

}  // namespace

std::vector<Case> relayCases(const TimingOptions& timing, const Modules& modules) {
    struct Mode {
        const char* key;
        const char* label;
        int32_t channels;
        int32_t volumePercent;
        int32_t mute;
    };
    const Mode modes[] = {
        {"volume100", "Volume 1.0", 4, 100, kNoMute},
        {"volume50", "Volume 0.5", 4, 50, kNoMute},
        {"mute_all", "Whole-stream mute", 4, 100, kMuteAll},
        {"mute_ch1", "Second sample muted", 4, 100, 1},
        {"mute_ch1_volume50", "Second sample muted, volume 0.5", 4, 50, 1},
        {"bytes", "Byte stream (2 channels)", 2, 50, kNoMute},
    };
    std::vector<Case> cases;
    const auto addRelay = [&](const std::string& modeKey, const std::string& modeLabel,
                              const RelayCase& relayCase) {
        const std::string key = "relay/" + modeKey + "/" + sizeKey(relayCase);
        const std::string label = modeLabel + ", " + sizeLabel(relayCase);
        cases.push_back({key, isScaled(relayCase),
                         [=] { return relayThroughput(key, label, relayCase, timing, modules); }});
    };
    for (const Mode& mode : modes) {
        for (const uint32_t size : {64u, 1024u, 4096u, 16384u, 65536u}) {
            addRelay(mode.key, mode.label,
                     RelayCase{size, size, mode.channels, mode.volumePercent, mode.mute});
        }
        addRelay(mode.key, mode.label,
                 RelayCase{512, 384, mode.channels, mode.volumePercent, mode.mute});
    }
    // Transmit buffers 16 bytes past the receive buffers modulo the page.
    for (const uint32_t size : {4096u, 65536u}) {
        addRelay("volume100_near", "Volume 1.0, transmit 16 B past receive",
                 RelayCase{size, size, 4, 100, kNoMute, 16});
    }
    for (const uint32_t size : {4u, 8u, 16u, 32u, 64u}) {
        const std::string key = "perblock/" + std::to_string(size);
        const std::string label = "Cost per block, " + bytesLabel(size);
        cases.push_back(
            {key, false, [=] { return perBlockCost(key, label, size, timing, modules); }});
    }
    for (const uint32_t queued : {10u, 100u, 1000u, 10000u, 100000u, 1000000u}) {
        const std::string key = "queued/" + std::to_string(queued);
        const std::string label = countLabel(queued) + " blocks of 64 B queued first";
        cases.push_back(
            {key, false, [=] { return queuedCost(key, label, queued, timing, modules); }});
    }
    cases.push_back({"allocations/steady", false, [=] {
                         return steadyAllocations("allocations/steady",
                                                  "Heap allocations per block in steady state",
                                                  modules);
                     }});
    return cases;
}

}  // namespace bench
