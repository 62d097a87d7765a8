// Exhaustive exploration: every sequence of host operations from a fixed alphabet up to a
// depth, breadth first from a freshly loaded module, each distinct state expanded once,
// every step checked against the model as the steps of random plans are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/validator/plan.h"

namespace validator {

// Processes that may explore side by side.
constexpr unsigned kMaxExploreWorkers = 64;

struct ExploreOptions {
    std::string modulePath;
    size_t depth = 4;
    // Processes expanding states side by side; more than one only where processes fork.
    unsigned workers = 1;
    // Distinct states at most; the exploration stops with an error beyond it.
    uint64_t maxStates = uint64_t{1} << 22;
    uint64_t contentSeed = 1;
    // Plans start on one loaded module reset with rxA and txA registered, as their first
    // two steps say, instead of on a module loaded afresh for each: faster, and the only
    // way under Windows, but blind to what a module does differently right after loading.
    bool reset = false;
};

// What one level of the exploration found: the states first reached at `depth` steps and
// the plans of `depth` steps run to reach them.
struct ExploreLevel {
    size_t depth = 0;
    uint64_t states = 0;
    uint64_t plans = 0;
    // Plans not run since they do exactly what a plan run does: a nested action whose call
    // never comes, or an operation of an endpoint not registered.
    uint64_t equalPlans = 0;
    double seconds = 0;  // since the exploration began
};

struct ExploreReport {
    std::vector<ExploreLevel> levels;  // level 0 is the freshly loaded module
    uint64_t states = 0;
    uint64_t plans = 0;
    uint64_t equalPlans = 0;
    bool violated = false;
    std::string violation;
    Plan plan;  // a shortest plan that shows the violation
};

// Whether plans run on a reset module: when asked for, and always under Windows.
bool explorationResets(const ExploreOptions& options);

// The steps tried from every state: each plan operation with the values worth telling apart,
// and host actions nested in the first call of each point a nested action can run from.
std::vector<Step> explorationAlphabet();

// Explores to options.depth, or to the first level at which a plan shows a violation; calls
// `onLevel` after each level. Each plan runs from its start on a module loaded afresh (or
// reset), so that the module reaches each state exactly as the state's shortest plan leads
// it there; a plan that reaches a new state also ends as a plan does, once closing both
// endpoints and once unloading the module with what it holds. Throws std::runtime_error
// when the module cannot be loaded or the states exceed the maximum.
ExploreReport explore(const ExploreOptions& options,
                      const std::function<void(const ExploreLevel&)>& onLevel);

}  // namespace validator
