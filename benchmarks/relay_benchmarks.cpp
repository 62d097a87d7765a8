// Benchmarks of the relay, driven through the host stand-in with a host that returns at
// once, each case beside its baselines measured in the same process and interleaved with it
// round by round: the fastest way of copying (memcpy, SSE2 and AVX loops, rep movsb), the
// plain per-sample arithmetic, the fastest way of zeroing, and the same four host calls on a
// relay without queues; or beside another build of the module, loaded at the same time.
// Prints one tab-separated line per figure (see harness.h), and joins the lines of several
// runs into one table with the goals the figures are judged by (see results_table.h).
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "baselines.h"
#include "direct_relay.h"
#include "harness.h"
#include "host/module_library.h"
#include "machine.h"
#include "module_headers.h"
#include "relay_rig.h"
#include "results_table.h"

namespace {

using bench::Contender;
using bench::Goal;
using bench::kMuteAll;
using bench::kNoMute;
using bench::RelayCase;
using bench::RelayRig;
using bench::Result;
using bench::Rounds;
using bench::TimingOptions;

// Bytes relayed per unit of a throughput case, enough to make the clock's own cost negligible.
constexpr uint64_t kUnitBytes = 256 * 1024;

// The modules a run loads: `module`, and when `compared` is set that one too, measured in
// the same rounds instead of the baselines.
struct Modules {
    std::string module;
    std::string compared;

    bool comparing() const { return !compared.empty(); }
};

// True when the samples of `relayCase` go through the scaling piece rules.
bool isScaled(const RelayCase& relayCase) {
    return relayCase.channels == relay_rules::kSampleChannels && relayCase.volumePercent != 100 &&
           relayCase.mute != kMuteAll;
}

// Contenders that each write the rig's blocks in one of `ways`; their indices go to `group`.
void addWays(std::vector<Contender>& contenders, std::vector<size_t>& group, RelayRig& rig,
             uint64_t burstBytes, uint64_t bursts, const std::vector<bench::BlockWay>& ways) {
    for (const bench::BlockWay& way : ways) {
        group.push_back(contenders.size());
        contenders.push_back({way.name, [&rig, burstBytes, bursts, write = way.write] {
                                  rig.forEachBlock(burstBytes, bursts, write);
                              }});
    }
}

// Contenders that relay the rig's blocks through a relay without queues, one for each way of
// copying; their indices go to `group`, the relays to `relays`.
void addDirectRelays(std::vector<Contender>& contenders, std::vector<size_t>& group,
                     std::vector<std::unique_ptr<bench::DirectRelay>>& relays, RelayRig& rig,
                     uint64_t burstBytes, uint64_t bursts) {
    for (const bench::BlockWay& way : bench::copyWays()) {
        relays.push_back(
            std::make_unique<bench::DirectRelay>(rig.host.rxHost, rig.host.txHost, way.write));
        IOrvApi* rx = relays.back()->rx();
        IOrvApi* tx = relays.back()->tx();
        // The compiler must not see through the direct endpoints any more than the module's.
        bench::opaque(rx);
        bench::opaque(tx);
        group.push_back(contenders.size());
        contenders.push_back({way.name, [&rig, rx, tx, burstBytes, bursts] {
                                  rig.relayThrough(rx, tx, burstBytes, bursts);
                              }});
    }
}

// The module's figure beside the fastest contender of `group` in the same rounds.
struct Comparison {
    const char* suffix;  // appended to the case's key
    const char* baseline;
    std::vector<size_t> group;
};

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

// A case's figures from its rounds: the module's (contender 0) beside the fastest of each
// comparison's group, each turned from seconds per unit into `unit` by `figure`.
std::vector<Result> resultsOf(const Rounds& rounds, const std::vector<Comparison>& comparisons,
                              const std::string& key, const std::string& label,
                              const std::string& unit, bench::Better better,
                              const std::function<double(double)>& figure) {
    std::vector<Result> results;
    for (const Comparison& comparison : comparisons) {
        const size_t best = rounds.fastest(comparison.group);
        Result result;
        result.key = key + comparison.suffix;
        result.label = label;
        result.module = figure(rounds.bestSeconds(0));
        result.unit = unit;
        result.baseline = comparison.baseline;
        result.variant = comparison.group.size() > 1 ? rounds.name(best) : "";
        result.baselineFigure = figure(rounds.bestSeconds(best));
        result.better = better;
        result.rounds = rounds.count();
        results.push_back(result);
    }
    return results;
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
    std::vector<std::unique_ptr<bench::DirectRelay>> directRelays;
    std::unique_ptr<RelayRig> compared;
    if (modules.comparing()) {
        compared = comparedRig(rig, relayCase, modules);
        comparisons.push_back(
            comparedModule(contenders, [&] { compared->relay(burstBytes, bursts); }));
    } else if (silent) {
        comparisons.push_back({":zero", "fastest zeroing", {}});
        addWays(contenders, comparisons.back().group, rig, burstBytes, bursts, bench::zeroWays());
    } else if (scaled) {
        const double volume = *relay_rules::volumeFactor(relayCase.volumePercent);
        const int32_t mutedChannel = relayCase.mute;
        comparisons.push_back({":formula", "plain formula", {contenders.size()}});
        contenders.push_back(
            {"plain formula", [&rig, burstBytes, bursts, volume, mutedChannel] {
                 rig.forEachBlock(
                     burstBytes, bursts, [&](uint8_t* dst, const uint8_t* src, uint32_t n) {
                         if (mutedChannel == kNoMute) {
                             bench::referenceSamples(dst, src, n, volume);
                         } else {
                             bench::referenceMutedSamples(dst, src, n, volume, mutedChannel);
                         }
                     });
             }});
    } else {
        comparisons.push_back({":copy", "fastest copy", {}});
        addWays(contenders, comparisons.back().group, rig, burstBytes, bursts, bench::copyWays());
        if (unchanged && sameSizes) {
            comparisons.push_back({":direct", "relay without queues", {}});
            addDirectRelays(contenders, comparisons.back().group, directRelays, rig, burstBytes,
                            bursts);
        }
    }

    const Rounds rounds = bench::measure(contenders, timing);
    const double bytes = static_cast<double>(burstBytes * bursts);
    return resultsOf(rounds, comparisons, key, label, "GiB/s", bench::Better::Higher,
                     [bytes](double seconds) { return bench::gibPerSecond(bytes, seconds); });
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
    std::vector<std::unique_ptr<bench::DirectRelay>> directRelays;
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
    const Rounds rounds = bench::measure(contenders, timing);
    return resultsOf(rounds, comparisons, key, label, "ns/block", bench::Better::Lower,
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
    const Rounds rounds = bench::measure(contenders, timing);
    return resultsOf(rounds, comparisons, key, label, "ns/block", bench::Better::Lower,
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
    bench::countAllocationsOf(rig.host.module());
    const uint64_t groupBytes = rig.groupBytes();
    const uint64_t blocksPerGroup = groupBytes / 512 + groupBytes / 384;
    const uint64_t growthStart = bench::allocationCount();
    rig.relay(groupBytes * kDeep, 1);
    const uint64_t growth = bench::allocationCount() - growthStart;
    uint64_t allocations = 0;
    uint64_t blocks = 0;
    for (int round = 0; round < kAllocationRounds; ++round) {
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
    result.better = bench::Better::Neither;
    result.rounds = kAllocationRounds;
    return {result};
}

// The piece rules alone on one instruction set, scaling 16 KiB pieces by 0.5, against the
// plain per-sample arithmetic: what the 32-bit module gains on processors without AVX2.
std::vector<Result> kernelScaling(const std::string& key, const std::string& label, KernelIsa isa,
                                  const TimingOptions& timing) {
    constexpr uint32_t kPiece = 16 * 1024;
    constexpr int kPieces = 16;
    constexpr double kVolume = 0.5;
    std::vector<uint8_t> src(kPiece), dst(kPiece), expected(kPiece);
    uint32_t seed = 99;
    for (uint8_t& byte : src) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    const PieceSettings settings{true, false, 0, kVolume};
    copyPieceOn(isa, dst.data(), src.data(), kPiece, settings);
    bench::referenceSamples(expected.data(), src.data(), kPiece, kVolume);
    if (dst != expected) throw std::runtime_error("the piece rules differ from the plain formula");
    const Rounds rounds =
        bench::measure({{"piece rules",
                         [&] {
                             for (int i = 0; i < kPieces; ++i)
                                 copyPieceOn(isa, dst.data(), src.data(), kPiece, settings);
                         }},
                        {"plain formula",
                         [&] {
                             for (int i = 0; i < kPieces; ++i)
                                 bench::referenceSamples(dst.data(), src.data(), kPiece, kVolume);
                         }}},
                       timing);
    constexpr double kBytes = double{kPiece} * kPieces;
    return resultsOf(rounds, {{":formula", "plain formula", {1}}}, key, label, "GiB/s",
                     bench::Better::Higher,
                     [](double seconds) { return bench::gibPerSecond(kBytes, seconds); });
}

const char* isaName(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Portable: return "portable";
        case KernelIsa::Sse2: return "sse2";
        case KernelIsa::Avx2: return "avx2";
    }
    return "unknown";
}

const char* isaLabel(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Portable: return "portable C++";
        case KernelIsa::Sse2: return "SSE2";
        case KernelIsa::Avx2: return "AVX2";
    }
    return "unknown";
}

std::string sizeKey(const RelayCase& relayCase) {
    std::string name = std::to_string(relayCase.rxSize);
    if (relayCase.txSize != relayCase.rxSize) name += "x" + std::to_string(relayCase.txSize);
    return name;
}

std::string bytesLabel(uint32_t bytes) {
    return bytes >= 1024 && bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB"
                                              : std::to_string(bytes) + " B";
}

// A count with its thousands set apart, 1,000,000.
std::string countLabel(uint32_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string sizeLabel(const RelayCase& relayCase) {
    if (relayCase.txSize == relayCase.rxSize) return bytesLabel(relayCase.rxSize);
    return std::to_string(relayCase.rxSize) + " / " + bytesLabel(relayCase.txSize);
}

// One benchmark case: its key for filters and results, whether its samples go through the
// scaling piece rules of the module, and what it measures.
struct Case {
    std::string key;
    bool scaled;
    std::function<std::vector<Result>()> run;
};

// The cases; the piece rules alone only where no other module is compared, since they run
// the rules built into this program.
std::vector<Case> allCases(const TimingOptions& timing, const Modules& modules) {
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
    if (modules.comparing()) return cases;
    for (const KernelIsa isa : {KernelIsa::Portable, KernelIsa::Sse2, KernelIsa::Avx2}) {
        if (isa > widestKernelIsa()) continue;
        const std::string key = std::string("kernel/volume50/") + isaName(isa);
        const std::string label =
            std::string("Volume 0.5, piece rules alone, ") + isaLabel(isa) + ", 16 KiB";
        cases.push_back({key, false, [=] { return kernelScaling(key, label, isa, timing); }});
    }
    return cases;
}

// The goals the table judges the cases' figures by, on each build. "Flat" is taken as at most
// 1.2 times the cost per block of the same blocks relayed ten at a time, and the volume 0.5
// goals count from 1 KiB blocks, like the volume 1.0 goal, for the unmuted and the
// muted-channel cases and for the piece rules alone.
std::vector<Goal> allGoals() {
    using Figure = Goal::Figure;
    using Bound = Goal::Bound;
    const std::string scaledFrom1KiB = "(volume50|mute_ch1_volume50)/(1024|4096|16384|65536)";
    return {
        {"Cost per block, 4 and 64 B: at most 1.5 x the relay without queues",
         "^perblock/(4|64):direct$", Figure::Ratio, Bound::AtMost, 1.5},
        {"Volume 1.0 from 1 KiB: at least 0.9 of the relay without queues",
         "^relay/volume100/(1024|4096|16384|65536):direct$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Volume 1.0 from 16 KiB: at least 0.9 of the fastest copy",
         "^relay/volume100/(16384|65536):copy$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Whole-stream mute from 16 KiB: at least 0.9 of the fastest zeroing",
         "^relay/mute_all/(16384|65536):zero$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Volume 0.5 on the SSE2 path: at least 2 x the plain formula "
         "(relay from 1 KiB, piece rules alone)",
         "^(sse2:relay/" + scaledFrom1KiB + "|kernel/volume50/sse2):formula$", Figure::Ratio,
         Bound::AtLeast, 2},
        {"Volume 0.5 with AVX2: at least 3 x the plain formula "
         "(relay from 1 KiB, piece rules alone)",
         "^(relay/" + scaledFrom1KiB + "|kernel/volume50/avx2):formula$", Figure::Ratio,
         Bound::AtLeast, 3, true},
        {"Bit-identical: every case relays the bytes the rules give (checked before timing)", ""},
        {"Flat from 10 to 1,000,000 queued blocks: at most 1.2 x the cost per block ten at a "
         "time",
         "^queued/[0-9]+:q10$", Figure::Ratio, Bound::AtMost, 1.2},
        {"No heap allocation per block in steady state", "^allocations/steady:count$",
         Figure::Module, Bound::Exactly, 0},
    };
}

// Fails unless `module` and `compared`, loaded at once, are two instances of the module,
// each with its own state: one file under two names loads as one.
void requireTwoInstances(const std::string& module, const std::string& compared) {
    const standin::ModuleLibrary first(module);
    const standin::ModuleLibrary second(compared);
    if (first.requireSymbol(standin::export_name::kRegisterOrv) ==
        second.requireSymbol(standin::export_name::kRegisterOrv)) {
        throw std::runtime_error(module + " and " + compared +
                                 " load as one module with one state; compare a copy of the "
                                 "module in another folder");
    }
}

// The info lines that open a run: what it ran on and how, for the table that joins runs.
void printRunInfo(const Modules& modules, bool sse2Path, double seconds, int passes) {
#if defined(_WIN32)
    bench::printInfo("build", "dll");
#else
    bench::printInfo("build", "native");
#endif
    bench::printInfo("started", bench::utcNow());
    bench::printInfo("machine", bench::machineDescription());
    bench::printInfo("platform", bench::platformName());
    bench::printInfo("compiler", bench::compilerName());
    bench::printInfo("load-start", bench::loadAverage());
    bench::printInfo("module", modules.module);
    if (modules.comparing()) bench::printInfo("compared-module", modules.compared);
    bench::printInfo("sse2-path", sse2Path ? "yes" : "no");
    bench::printInfo("widest-kernel", isaName(widestKernelIsa()));
    bench::printInfo("avx", bench::processorHasAvx() ? "yes" : "no");
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%g", seconds);
    bench::printInfo("seconds", secondsText);
    bench::printInfo("passes", std::to_string(passes));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Benchmarks of the OrvaneRx2Tx module through the host stand-in, each case beside\n"
        "its baselines in the same rounds, in several passes over all cases. Prints one\n"
        "tab-separated line per figure, each the best round of all passes: result, key, case,\n"
        "module figure, unit, baseline, its fastest way, baseline figure, ratio (module over\n"
        "baseline), rounds; and info and error lines. With --compare-module, the baseline of\n"
        "every case is another build of the module, loaded beside the first. With --table, joins\n"
        "the lines of several runs into one table with the goals and their verdicts."};
    Modules modules;
    std::string filter;
    double seconds = 2.0;
    int passes = 3;
    bool scaledOnly = false;
    bool sse2Path = false;
    bool list = false;
    std::vector<std::string> tableFiles;
    CLI::Option* module = app.add_option("--module", modules.module,
                                         "Module to load instead of the one beside this program");
    CLI::Option* compared = app.add_option(
        "--compare-module", modules.compared,
        "Measure every case on this module too, in the same rounds, instead of the baselines; "
        "a copy in another folder, not the module's own file. The piece rules alone, which "
        "are built into this program, are left out");
    CLI::Option* filterOption = app.add_option(
        "--filter", filter, "Only the cases whose key matches this regular expression");
    app.add_option("--time", seconds, "Seconds of timed rounds per case, over all passes")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--passes", passes, "Passes over all cases")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    CLI::Option* scaled =
        app.add_flag("--scaled", scaledOnly, "Only the relay cases whose samples are scaled");
    CLI::Option* sse2 = app.add_flag(
        "--sse2-path", sse2Path,
        "The modules hold their piece rules to SSE2: the table shows their figures as the SSE2 "
        "path's");
    CLI::Option* listOption = app.add_flag("--list", list, "List the cases' keys and exit");
    app.add_option("--table", tableFiles,
                   "Print the table of the runs whose lines these files hold, natively and on "
                   "the DLL, with the goals and their verdicts, and exit; exit status 1 when a "
                   "case failed")
        ->excludes(module, compared, filterOption, scaled, sse2, listOption);
    CLI11_PARSE(app, argc, argv);
    if (!tableFiles.empty()) return bench::printTable(tableFiles, allGoals());
    if (modules.module.empty()) modules.module = standin::ModuleLibrary::defaultPath();

    std::regex pattern;
    try {
        pattern = std::regex(filter);
    } catch (const std::regex_error& failure) {
        std::fprintf(stderr, "orv_benchmarks: bad --filter %s: %s\n", filter.c_str(),
                     failure.what());
        return 2;
    }
    TimingOptions timing;
    timing.caseSeconds = seconds / passes;
    std::vector<Case> cases;
    for (Case& candidate : allCases(timing, modules)) {
        if (scaledOnly && !candidate.scaled) continue;
        if (!std::regex_search(candidate.key, pattern)) continue;
        cases.push_back(std::move(candidate));
    }
    if (list) {
        for (const Case& selected : cases) std::printf("%s\n", selected.key.c_str());
        return 0;
    }
    if (modules.comparing()) {
        try {
            requireTwoInstances(modules.module, modules.compared);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "orv_benchmarks: %s\n", failure.what());
            return 2;
        }
    }
    printRunInfo(modules, sse2Path, seconds, passes);

    // Passes spread each case over the whole run: a slow spell of the machine that lasts
    // through a case spoils one pass of it, not its best round.
    std::vector<std::vector<Result>> results(cases.size());
    std::vector<std::string> failures(cases.size());
    for (int pass = 1; pass <= passes; ++pass) {
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!failures[i].empty()) continue;
            std::fprintf(stderr, "[pass %d/%d, case %lu/%lu] %s\n", pass, passes,
                         static_cast<unsigned long>(i + 1),
                         static_cast<unsigned long>(cases.size()), cases[i].key.c_str());
            try {
                for (Result& result : cases[i].run()) results[i].push_back(std::move(result));
            } catch (const std::exception& failure) {
                failures[i] = failure.what();
                std::fprintf(stderr, "%s: %s\n", cases[i].key.c_str(), failure.what());
            }
        }
    }
    int failed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!failures[i].empty()) {
            bench::printError(cases[i].key, failures[i]);
            ++failed;
            continue;
        }
        for (const Result& figure : bench::bestOfPasses(results[i])) bench::printResult(figure);
    }
    bench::printInfo("load-end", bench::loadAverage());
    return failed == 0 ? 0 : 1;
}
