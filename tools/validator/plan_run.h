// One run of a plan on the real module and on the model side by side, step by step: every
// step's calls into the host compared with the model's and checked against the rules that
// hold whatever the state, the checks of the run's end, and the state the run has reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/validator/executor.h"
#include "tools/validator/model.h"
#include "tools/validator/module_target.h"
#include "tools/validator/validator.h"

namespace validator {

class PlanRun {
public:
    // `reused`: the module was reset rather than freshly loaded, so that rxA and txA are
    // registered already. `name`: the name the module's lines start with.
    PlanRun(ModuleTarget& module, uint64_t contentSeed, bool reused, const std::string& name);

    // Carries out step `index` of the plan on both; false, with the report filled, once a
    // violation has shown.
    bool step(const Step& step, size_t index);
    // Ends the run as a plan ends after `end` steps: both endpoints closed (always when
    // reused, else unless `unloadHeld`), the transmit endpoint shut down, every buffer
    // swept, and a freshly loaded module unloaded; false once a violation has shown.
    bool finish(size_t end, bool unloadHeld);

    // The state reached: the model's state, the buffers the host has handed to the module
    // and not got back with their lengths, the endpoints known and the callback handles
    // outstanding. Equal words for equal states; byte contents are not part of it.
    void appendState(std::vector<uint32_t>& words) const;

    // What the run did so far, and its violation.
    RunReport report() const;
    // The host's side of the run on the module.
    const Executor& host() const { return actual_; }

private:
    bool check(size_t step, const std::string& when);

    ModuleTarget& module_;
    bool reused_;
    Model model_;
    Executor actual_;
    Executor expected_;
    RunReport report_;
};

}  // namespace validator
