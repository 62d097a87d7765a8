// The cases that relay through the module as a host would, each beside its baselines or
// beside the compared module.
#pragma once

#include <vector>

#include "cases.h"

namespace bench {

// Every relay case: throughput of each kind of stream and size of block against the fastest
// copy, zeroing, plain formula or relay without queues that applies; the cost per block; the
// cost with deep queues; the heap allocations per block in steady state.
std::vector<Case> relayCases(const TimingOptions& timing, const Modules& modules);

}  // namespace bench
