#include "kernel_cases.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "host/relay_rules.h"
#include "relay/sample_kernel.h"

namespace bench {

namespace {

// The instruction set of a row: its name up to the first "-".
std::string isaOf(const orv::KernelRow& row) {
    const std::string name = row.name;
    return name.substr(0, name.find('-'));
}

std::string isaLabel(const std::string& isa) {
    if (isa == "portable") return "portable C++";
    std::string label = isa;
    for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return label;
}

// The chosen kernels copying, or zeroing, the blocks of a relay case of `blockSize` bytes at
// volume 1.0, against the fastest of the machine's ways over the same blocks. The kernel is
// called through its row, as the pump of the module calls it once the piece rules, inlined
// into the pump, have taken the piece; a call of copyPiece from here would add a call that
// the module does not make.
std::vector<Result> kernelWrites(const std::string& key, const std::string& label,
                                 uint32_t blockSize, bool zero, const TimingOptions& timing,
                                 const std::string& modulePath) {
    if (blockSize <= orv::kSmallPiece) throw std::logic_error("small pieces take no kernel");
    const int32_t mute = zero ? kMuteAll : kNoMute;
    RelayRig rig(RelayCase{blockSize, blockSize, relay_rules::kSampleChannels, 100, mute},
                 modulePath);
    const uint64_t burstBytes = rig.groupBytes();
    const uint64_t bursts = std::max<uint64_t>(1, kUnitBytes / burstBytes);
    const orv::KernelRow& kernels = orv::chosenKernels();
    const auto write = [zero, copy = kernels.copy, zeroing = kernels.zero](
                           uint8_t* dst, const uint8_t* src, uint32_t n) {
        if (zero) {
            zeroing(dst, n);
        } else {
            copy(dst, src, n);
        }
    };
    // The module's relay left the rules' bytes in the blocks: they are overwritten first.
    rig.forEachBlock(burstBytes, 1,
                     [](uint8_t* dst, const uint8_t*, uint32_t n) { std::memset(dst, 0xEE, n); });
    rig.forEachBlock(burstBytes, 1, [&](uint8_t* dst, const uint8_t* src, uint32_t n) {
        write(dst, src, n);
        std::vector<uint8_t> expected(n);
        relay_rules::writePiece(expected.data(), src, n, true, 1.0, mute);
        if (std::memcmp(dst, expected.data(), n) != 0) {
            throw std::runtime_error("the piece rules wrote other bytes than the rules give");
        }
    });

    std::vector<Contender> contenders{{"kernels", [&rig, burstBytes, bursts, write] {
                                           rig.forEachBlock(burstBytes, bursts, write);
                                       }}};
    std::vector<Comparison> comparisons;
    if (zero) {
        comparisons.push_back({":zero", "fastest zeroing", {}});
        addWays(contenders, comparisons.back().group, rig, burstBytes, bursts, zeroWays());
    } else {
        comparisons.push_back({":copy", "fastest copy", {}});
        addWays(contenders, comparisons.back().group, rig, burstBytes, bursts, copyWays());
    }
    const Rounds rounds = measure(contenders, timing);
    const double bytes = static_cast<double>(burstBytes * bursts);
    return resultsOf(rounds, comparisons, key, label, "GiB/s", Better::Higher,
                     [bytes](double seconds) { return gibPerSecond(bytes, seconds); });
}

// The kernels of `row` scaling 16 KiB pieces by 0.5, against the plain per-sample arithmetic:
// what the module gains on processors of that instruction set.
std::vector<Result> kernelScaling(const std::string& key, const std::string& label,
                                  const orv::KernelRow& row, const TimingOptions& timing) {
    constexpr uint32_t kPiece = 16 * 1024;
    constexpr int kPieces = 16;
    constexpr double kVolume = 0.5;
    std::vector<uint8_t> src(kPiece), dst(kPiece), expected(kPiece);
    uint32_t seed = 99;
    for (uint8_t& byte : src) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    const orv::PieceSettings settings{true, false, 0, kVolume};
    orv::copyPieceWith(row, dst.data(), src.data(), kPiece, settings);
    referenceSamples(expected.data(), src.data(), kPiece, kVolume);
    if (dst != expected) throw std::runtime_error("the piece rules differ from the plain formula");
    const Rounds rounds =
        measure({{"piece rules",
                  [&] {
                      for (int i = 0; i < kPieces; ++i)
                          orv::copyPieceWith(row, dst.data(), src.data(), kPiece, settings);
                  }},
                 {"plain formula",
                  [&] {
                      for (int i = 0; i < kPieces; ++i)
                          referenceSamples(dst.data(), src.data(), kPiece, kVolume);
                  }}},
                timing);
    constexpr double kBytes = double{kPiece} * kPieces;
    return resultsOf(rounds, {{":formula", "plain formula", {1}}}, key, label, "GiB/s",
                     Better::Higher, [](double seconds) { return gibPerSecond(kBytes, seconds); });
}

}  // namespace

std::vector<Case> kernelCases(const TimingOptions& timing, const std::string& modulePath) {
    std::vector<Case> cases;
    for (const bool zero : {false, true}) {
        for (uint32_t size = 1024; size <= 65536; size *= 2) {
            const std::string key =
                std::string(zero ? "kernel/zero/" : "kernel/copy/") + std::to_string(size);
            const std::string label = std::string(zero ? "Whole-stream mute" : "Volume 1.0") +
                                      ", piece rules alone, " + bytesLabel(size);
            cases.push_back({key, false, [=] {
                                 return kernelWrites(key, label, size, zero, timing, modulePath);
                             }});
        }
    }
    // One row of each instruction set that this processor runs: the rows of one instruction
    // set differ in copy and zeroing only.
    std::vector<std::string> measured;
    for (const orv::KernelRow* row : orv::kernelRows()) {
        const std::string isa = isaOf(*row);
        if ((row->needs & ~orv::runningProcessor()) != 0) continue;
        if (std::find(measured.begin(), measured.end(), isa) != measured.end()) continue;
        measured.push_back(isa);
        const std::string key = "kernel/volume50/" + isa;
        const std::string label = "Volume 0.5, piece rules alone, " + isaLabel(isa) + ", 16 KiB";
        cases.push_back({key, false, [=] { return kernelScaling(key, label, *row, timing); }});
    }
    return cases;
}

std::string chosenKernelsName() { return orv::chosenKernels().name; }

}  // namespace bench
