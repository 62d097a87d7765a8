#include "cases.h"

namespace bench {

void addWays(std::vector<Contender>& contenders, std::vector<size_t>& group, RelayRig& rig,
             uint64_t burstBytes, uint64_t bursts, const std::vector<BlockWay>& ways) {
    for (const BlockWay& way : ways) {
        group.push_back(contenders.size());
        contenders.push_back({way.name, [&rig, burstBytes, bursts, write = way.write] {
                                  rig.forEachBlock(burstBytes, bursts, write);
                              }});
    }
}

std::vector<Result> resultsOf(const Rounds& rounds, const std::vector<Comparison>& comparisons,
                              const std::string& key, const std::string& label,
                              const std::string& unit, Better better,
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

std::string bytesLabel(uint32_t bytes) {
    return bytes >= 1024 && bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB"
                                              : std::to_string(bytes) + " B";
}

std::string countLabel(uint32_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace bench
