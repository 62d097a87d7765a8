// What a run of the benchmarks ran on, for the heading of the table that joins several runs.
#pragma once

#include <string>

namespace bench {

// The processors, their instruction set and memory, e.g. "15 logical processors, x86-64,
// AVX2 yes, 23 GiB memory".
std::string machineDescription();

// The system the program runs on: the Linux distribution's name, or Wine with its version.
std::string platformName();

// The compiler this program was built with, e.g. "GCC 12.2.0".
std::string compilerName();

// The system's load average over 1, 5 and 15 minutes, e.g. "1.20 1.31 0.95", or "unknown".
std::string loadAverage();

// The time now, e.g. "2025-03-04 09:15 UTC".
std::string utcNow();

}  // namespace bench
