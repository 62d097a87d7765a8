// The piece rules alone: the module's own kernels, built into this program, called without
// the host's calls around them. They reach the module's code through the one header the
// module keeps for tools (relay/sample_kernel.h); nothing else of the benchmarks includes the
// module's own code.
#pragma once

#include <string>
#include <vector>

#include "cases.h"

namespace bench {

// The chosen kernels' copy and zeroing over the blocks of the relay cases, from 1 to 64 KiB,
// against the fastest copy and zeroing of the machine: the copy the module does, without the
// fixed cost of a block's host calls. And the scaling by 0.5 on each instruction set that
// this processor runs, against the plain formula. `modulePath` is the module that the rigs of
// the blocks load.
std::vector<Case> kernelCases(const TimingOptions& timing, const std::string& modulePath);

// The name of the kernels the piece rules built into this program chose for this processor,
// as the module chooses them: "avx2-strings", "sse2", ...
std::string chosenKernelsName();

}  // namespace bench
