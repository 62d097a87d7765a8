// The validator: runs a plan on the real module and on the model side by side, step by
// step, and reports the first step after which what the module did differs from what it
// must do or breaks a rule that holds whatever its state; shrinks failing plans.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/validator/plan.h"

namespace validator {

struct RunReport {
    bool ok = true;
    size_t failedStep = 0;  // the step after which the violation showed; steps.size(): the end
    std::string violation;
    uint64_t steps = 0;           // steps carried out
    uint64_t operations = 0;      // calls of the host into the module, nested ones included
    uint64_t callbacks = 0;       // ReturnBlock and Invoke calls of the module into the host
    uint64_t scriptCalls = 0;     // LookupCallback, ReleaseCallback and WriteMessage calls
    uint64_t nestedInScript = 0;  // operations run from inside those
    uint64_t bytesSent = 0;       // bytes handed back for sending
};

// What a series of runs covered, summed over their reports.
struct RunTotals {
    uint64_t runs = 0;
    uint64_t steps = 0;
    uint64_t operations = 0;
    uint64_t callbacks = 0;
    uint64_t scriptCalls = 0;
    uint64_t nestedInScript = 0;
    uint64_t bytesSent = 0;
    uint64_t violations = 0;

    void add(const RunReport& report) {
        ++runs;
        steps += report.steps;
        operations += report.operations;
        callbacks += report.callbacks;
        scriptCalls += report.scriptCalls;
        nestedInScript += report.nestedInScript;
        bytesSent += report.bytesSent;
        if (!report.ok) ++violations;
    }
};

// Loads the module at `modulePath` afresh, runs the plan, closes both endpoints (unless the
// plan unloads with buffers held), shuts the transmit endpoint down and unloads the module. Throws
// std::runtime_error when the module cannot be loaded.
RunReport runPlan(const Plan& plan, const std::string& modulePath);

// A module loaded once and reset to its initial state before each plan, for runs where
// loading per plan costs too much. While it lives, loads of the same file by runPlan get
// this same module, not a fresh one.
class ReusedModule {
public:
    explicit ReusedModule(const std::string& modulePath);
    ~ReusedModule();
    // Like runPlan, but always ends by closing both endpoints.
    RunReport run(const Plan& plan);

private:
    struct Loaded;
    std::unique_ptr<Loaded> loaded_;
};

// Reports whether a plan fails, and if so how many of its steps it needs to fail.
using FailureProbe = std::function<bool(const Plan& plan, size_t& stepsNeeded)>;

// The smallest failing plan found within `budget` runs of `fails`, by dropping steps and
// nested actions and shortening buffers.
Plan shrinkPlan(Plan plan, const FailureProbe& fails, size_t budget);

// The module's file name without directory and extension: the name its lines start with.
std::string moduleStem(const std::string& path);

// A random plan of `steps` steps, legal and hostile host behaviour mixed, from `seed`.
Plan generatePlan(uint64_t seed, size_t steps);

}  // namespace validator
