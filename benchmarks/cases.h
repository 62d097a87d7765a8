// What every benchmark case shares: the case itself, the modules a run loads, the contenders
// that write a rig's blocks in the machine's own ways, a case's figures from its rounds, and
// the words for sizes and counts in the cases' labels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "baselines.h"
#include "harness.h"
#include "relay_rig.h"

namespace bench {

// Bytes relayed per unit of a throughput case, enough to make the clock's own cost negligible.
constexpr uint64_t kUnitBytes = 256 * 1024;

// The modules a run loads: `module`, and when `compared` is set that one too, measured in
// the same rounds instead of the baselines.
struct Modules {
    std::string module;
    std::string compared;

    bool comparing() const { return !compared.empty(); }
};

// One benchmark case: its key for filters and results, whether its samples go through the
// scaling piece rules of the module, and what it measures.
struct Case {
    std::string key;
    bool scaled;
    std::function<std::vector<Result>()> run;
};

// The module's figure beside the fastest contender of `group` in the same rounds.
struct Comparison {
    const char* suffix;  // appended to the case's key
    const char* baseline;
    std::vector<size_t> group;
};

// Contenders that each write the rig's blocks in one of `ways`; their indices go to `group`.
void addWays(std::vector<Contender>& contenders, std::vector<size_t>& group, RelayRig& rig,
             uint64_t burstBytes, uint64_t bursts, const std::vector<BlockWay>& ways);

// A case's figures from its rounds: the module's (contender 0) beside the fastest of each
// comparison's group, each turned from seconds per unit into `unit` by `figure`.
std::vector<Result> resultsOf(const Rounds& rounds, const std::vector<Comparison>& comparisons,
                              const std::string& key, const std::string& label,
                              const std::string& unit, Better better,
                              const std::function<double(double)>& figure);

// A size in words: "64 B", "16 KiB".
std::string bytesLabel(uint32_t bytes);

// A count with its thousands set apart: "1,000,000".
std::string countLabel(uint32_t count);

}  // namespace bench
