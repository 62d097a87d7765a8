// Benchmarks of the relay, driven through the host stand-in with a host that returns at
// once, each case beside its baselines measured in the same process and interleaved with it
// round by round: the fastest way of copying (memcpy, SSE2 and AVX loops, rep movsb), the
// plain per-sample arithmetic, the fastest way of zeroing, and the same four host calls on a
// relay without queues. Prints one tab-separated line per figure (see harness.h).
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
#include "relay/sample_kernel.h"
#include "relay_rig.h"

namespace {

using bench::Contender;
using bench::kMuteAll;
using bench::kNoMute;
using bench::RelayCase;
using bench::RelayRig;
using bench::Result;
using bench::Rounds;
using bench::TimingOptions;

// Bytes relayed per unit of a throughput case, enough to make the clock's own cost negligible.
constexpr uint64_t kUnitBytes = 256 * 1024;

// True when the samples of `relayCase` go through the scaling piece rules.
bool isScaled(const RelayCase& relayCase) {
    return relayCase.channels == 4 && relayCase.volumePercent != 100 && relayCase.mute != kMuteAll;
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

// Relay throughput against the baselines that apply: the fastest copy and the fastest relay
// without queues where the data goes unchanged, the plain formula where samples are scaled,
// the fastest zeroing under the whole-stream mute.
std::vector<Result> relayThroughput(const std::string& key, const std::string& label,
                                    const RelayCase& relayCase, const TimingOptions& timing) {
    RelayRig rig(relayCase);
    const uint64_t burstBytes = rig.groupBytes();
    const uint64_t bursts = std::max<uint64_t>(1, kUnitBytes / burstBytes);
    const bool silent = relayCase.mute == kMuteAll;
    const bool scaled = isScaled(relayCase);
    const bool unchanged =
        relayCase.channels != 4 || (relayCase.volumePercent == 100 && relayCase.mute == kNoMute);
    const bool sameSizes = relayCase.rxSize == relayCase.txSize;

    std::vector<Contender> contenders{{"module", [&] { rig.relay(burstBytes, bursts); }}};
    std::vector<Comparison> comparisons;
    std::vector<std::unique_ptr<bench::DirectRelay>> directRelays;
    if (silent) {
        comparisons.push_back({":zero", "fastest zeroing", {}});
        addWays(contenders, comparisons.back().group, rig, burstBytes, bursts, bench::zeroWays());
    } else if (scaled) {
        const double volume = relayCase.volumePercent / 100.0;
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
    std::vector<Result> results;
    for (const Comparison& comparison : comparisons) {
        const size_t best = rounds.fastest(comparison.group);
        Result result;
        result.key = key + comparison.suffix;
        result.label = label;
        result.module = bench::gibPerSecond(bytes, rounds.bestSeconds(0));
        result.unit = "GiB/s";
        result.baseline = comparison.baseline;
        result.variant = comparison.group.size() > 1 ? rounds.name(best) : "";
        result.baselineFigure = bench::gibPerSecond(bytes, rounds.bestSeconds(best));
        result.rounds = rounds.count();
        results.push_back(result);
    }
    return results;
}

// Cost per block through the whole path (receive PutBlock, transmit PutBlock, pump, both
// ReturnBlocks) against the same host calls on a relay without queues.
std::vector<Result> perBlockCost(const std::string& key, const std::string& label,
                                 uint32_t blockSize, const TimingOptions& timing) {
    constexpr uint64_t kBlocks = 4096;
    RelayRig rig(RelayCase{blockSize, blockSize});
    std::vector<Contender> contenders{{"module", [&] { rig.relay(blockSize, kBlocks); }}};
    std::vector<size_t> direct;
    std::vector<std::unique_ptr<bench::DirectRelay>> directRelays;
    addDirectRelays(contenders, direct, directRelays, rig, blockSize, kBlocks);
    const Rounds rounds = bench::measure(contenders, timing);
    const size_t best = rounds.fastest(direct);
    Result result;
    result.key = key + ":direct";
    result.label = label;
    result.module = rounds.bestSeconds(0) / kBlocks * 1e9;
    result.unit = "ns/block";
    result.baseline = "relay without queues";
    result.variant = rounds.name(best);
    result.baselineFigure = rounds.bestSeconds(best) / kBlocks * 1e9;
    result.better = bench::Better::Lower;
    result.rounds = rounds.count();
    return {result};
}

// Cost per block when `queued` receive blocks wait before any transmit buffer arrives,
// against the same blocks relayed ten at a time.
std::vector<Result> queuedCost(const std::string& key, const std::string& label, uint32_t queued,
                               const TimingOptions& timing) {
    constexpr uint32_t kBlockSize = 64;
    constexpr uint32_t kReference = 10;
    RelayRig rig(RelayCase{kBlockSize, kBlockSize}, 16 * kBlockSize);
    const uint64_t burstBytes = uint64_t{queued} * kBlockSize;
    // The first burst grows the queues to their depth; they keep it.
    rig.relay(burstBytes, 1);
    const Rounds rounds = bench::measure(
        {{"module", [&] { rig.relay(burstBytes, 1); }},
         {"10 queued", [&] { rig.relay(uint64_t{kReference} * kBlockSize, queued / kReference); }}},
        timing);
    Result result;
    result.key = key + ":q10";
    result.label = label;
    result.module = rounds.bestSeconds(0) / queued * 1e9;
    result.unit = "ns/block";
    result.baseline = "10 queued";
    result.baselineFigure = rounds.bestSeconds(1) / queued * 1e9;
    result.better = bench::Better::Lower;
    result.rounds = rounds.count();
    return {result};
}

// Heap allocations per relayed block once the queues have reached their depth, over rounds
// of every kind: scaled and muted data, unequal block sizes, deep queues, settings changed
// by the scripts in between. Beside it the allocations while the queues grew, which shows
// that the counter sees the module's own.
std::vector<Result> steadyAllocations(const std::string& key, const std::string& label) {
    constexpr uint32_t kDeep = 1000;
    constexpr int kRounds = 20;
    RelayRig rig(RelayCase{512, 384, 4, 50, 1});
    bench::countAllocationsOf(rig.host.module());
    const uint64_t groupBytes = rig.groupBytes();
    const uint64_t blocksPerGroup = groupBytes / 512 + groupBytes / 384;
    const uint64_t growthStart = bench::allocationCount();
    rig.relay(groupBytes * kDeep, 1);
    const uint64_t growth = bench::allocationCount() - growthStart;
    uint64_t allocations = 0;
    uint64_t blocks = 0;
    for (int round = 0; round < kRounds; ++round) {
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
    if (growth == 0)
        throw std::runtime_error("the counter saw no allocation of the module's queues");
    Result result;
    result.key = key + ":count";
    result.label = label;
    result.module = static_cast<double>(allocations) / static_cast<double>(blocks);
    result.unit = "allocs/block";
    result.baseline = "allocations while the queues grew";
    result.baselineFigure = static_cast<double>(growth);
    result.better = bench::Better::Neither;
    result.rounds = kRounds;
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
    const double bytes = double{kPiece} * kPieces;
    Result result;
    result.key = key + ":formula";
    result.label = label;
    result.module = bench::gibPerSecond(bytes, rounds.bestSeconds(0));
    result.unit = "GiB/s";
    result.baseline = "plain formula";
    result.baselineFigure = bench::gibPerSecond(bytes, rounds.bestSeconds(1));
    result.rounds = rounds.count();
    return {result};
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

const char* isaLabel(KernelIsa isa) {
    switch (isa) {
        case KernelIsa::Portable:
            return "portable C++";
        case KernelIsa::Sse2:
            return "SSE2";
        case KernelIsa::Avx2:
            return "AVX2";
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

std::vector<Case> allCases(const TimingOptions& timing) {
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
                         [=] { return relayThroughput(key, label, relayCase, timing); }});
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
        cases.push_back({key, false, [=] { return perBlockCost(key, label, size, timing); }});
    }
    for (const uint32_t queued : {10u, 100u, 1000u, 10000u, 100000u, 1000000u}) {
        const std::string key = "queued/" + std::to_string(queued);
        const std::string label = countLabel(queued) + " blocks of 64 B queued first";
        cases.push_back({key, false, [=] { return queuedCost(key, label, queued, timing); }});
    }
    cases.push_back({"allocations/steady", false, [] {
                         return steadyAllocations("allocations/steady",
                                                  "Heap allocations per block in steady state");
                     }});
    for (const KernelIsa isa : {KernelIsa::Portable, KernelIsa::Sse2, KernelIsa::Avx2}) {
        if (isa > widestKernelIsa()) continue;
        const std::string key = std::string("kernel/volume50/") + isaName(isa);
        const std::string label =
            std::string("Volume 0.5, piece rules alone, ") + isaLabel(isa) + ", 16 KiB";
        cases.push_back({key, false, [=] { return kernelScaling(key, label, isa, timing); }});
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Benchmarks of the OrvaneRx2Tx module through the host stand-in, each case beside\n"
        "its baselines in the same rounds, in several passes over all cases. Prints one\n"
        "tab-separated line per figure, each the best round of all passes: result, key, case,\n"
        "module figure, unit, baseline, its fastest way, baseline figure, ratio (module over\n"
        "baseline), rounds; and info and error lines."};
    std::string modulePath;
    std::string filter;
    double seconds = 2.0;
    int passes = 3;
    bool scaledOnly = false;
    bool list = false;
    app.add_option("--module", modulePath, "Module to load instead of the one beside this program");
    app.add_option("--filter", filter, "Only the cases whose key matches this regular expression");
    app.add_option("--time", seconds, "Seconds of timed rounds per case, over all passes")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--passes", passes, "Passes over all cases")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    app.add_flag("--scaled", scaledOnly, "Only the relay cases whose samples are scaled");
    app.add_flag("--list", list, "List the cases' keys and exit");
    CLI11_PARSE(app, argc, argv);
    if (!modulePath.empty()) standin::ModuleLibrary::useDefaultPath(modulePath);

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
    for (Case& candidate : allCases(timing)) {
        if (scaledOnly && !candidate.scaled) continue;
        if (!std::regex_search(candidate.key, pattern)) continue;
        cases.push_back(std::move(candidate));
    }
    if (list) {
        for (const Case& selected : cases) std::printf("%s\n", selected.key.c_str());
        return 0;
    }
    bench::printInfo("module", standin::ModuleLibrary::defaultPath());
    bench::printInfo("widest-kernel", isaName(widestKernelIsa()));
    bench::printInfo("avx", bench::processorHasAvx() ? "yes" : "no");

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
    return failed == 0 ? 0 : 1;
}
