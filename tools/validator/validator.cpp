/*
 * Runs a plan's steps on a loaded module and on a model of it side by side, and reports a
 * violation when the two behave differently or one breaks a rule. PlanRun holds the model and two
 * executors; it gives each step to the module and then to the model, after which check compares
 * the two traces and empties them. runPlan loads a module for a single plan, while ReusedModule
 * keeps one loaded and resets it before each run. In both, the steps come first and finish last.
 * shrinkPlan stands apart: it cuts a failing plan down with a probe its caller supplies.
 */
#include "tools/validator/validator.h"

#include <algorithm>
#include <cstdio>

#include "tools/validator/plan_run.h"

namespace validator {

namespace {

// Steps between two sweeps over every buffer.
constexpr size_t kSweepInterval = 256;

std::string hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// What differs first between the calls the module made and those the model expects.
std::string compareTraces(const std::vector<Event>& actual, const std::vector<Event>& expected) {
    // The longer trace sets the range, so surplus calls on either side are found once the common
    // part has matched.
    const size_t n = std::max(actual.size(), expected.size());
    for (size_t k = 0; k < n; ++k) {
        if (k >= actual.size()) {
            return "the module made no further call where the model expects " +
                   describe(expected[k]);
        }
        if (k >= expected.size()) {
            return "the module made " + describe(actual[k]) + ", which the model does not expect";
        }
        const Event& a = actual[k];
        const Event& e = expected[k];
        if (a == e) continue;
        // Borrows the expected bytes to see whether the content is all that differs. If so, and
        // the lengths agree, the message names one byte: {1, 2, 3} against {1, 9, 3} gives byte 1
        // = 0x02, expected 0x09.
        Event withoutBytes = a;
        withoutBytes.bytes = e.bytes;
        if (withoutBytes == e && a.bytes.size() == e.bytes.size()) {
            const auto at = std::mismatch(a.bytes.begin(), a.bytes.end(), e.bytes.begin());
            const auto offset = at.first - a.bytes.begin();
            return "the module made " + describe(a) + " with byte " + std::to_string(offset) +
                   " = " + hex(*at.first) + ", the model expects " + hex(*at.second);
        }
        return "the module made " + describe(a) + ", the model expects " + describe(e);
    }
    // An empty string means the traces agree, and check relies on that.
    return {};
}

}  // namespace

PlanRun::PlanRun(ModuleTarget& module, uint64_t contentSeed, bool reused, const std::string& name)
    : module_(module),
      reused_(reused),
      model_(name, reused),
      actual_(module, contentSeed, reused),
      expected_(model_, contentSeed, reused) {}

// The module's own failure is named first, then the model's, and traces are compared only if
// neither broke a rule.
bool PlanRun::check(size_t step, const std::string& when) {
    std::string what;
    if (actual_.failed()) {
        what = actual_.failure();
    } else if (expected_.failed()) {
        what = "the model broke a rule, a fault of the validator: " + expected_.failure();
    } else {
        what = compareTraces(actual_.trace(), expected_.trace());
    }
    // Emptied on success and failure alike, so each check sees only the calls made since the one
    // before.
    actual_.clearTrace();
    expected_.clearTrace();
    if (what.empty()) return true;
    report_.ok = false;
    report_.failedStep = step;
    report_.violation = when + ": " + what;
    return false;
}

bool PlanRun::step(const Step& step, size_t index) {
    ++report_.steps;
    actual_.runStep(step);
    expected_.runStep(step);
    // Falls on steps 255, 511 and so on, and comes before check so that what it turns up is
    // reported with this step.
    if (index % kSweepInterval == kSweepInterval - 1) module_.sweep();
    return check(index, "step " + std::to_string(index) + " (" + formatOp(step.op) + ")");
}

bool PlanRun::finish(size_t end, bool unloadHeld) {
    bool ok = true;
    // unloadHeld counts only for a module that will be unloaded. A reused one stays loaded, so its
    // endpoints are closed in any case.
    if (reused_ || !unloadHeld) {
        actual_.closeAll();
        expected_.closeAll();
        ok = check(end, "closing both endpoints at the end");
    }
    if (ok) {
        actual_.shutdownScript();
        expected_.shutdownScript();
        ok = check(end, "shutting the transmit endpoint down at the end");
    }
    if (ok) {
        module_.sweep();
        ok = check(end, "at the end");
    }
    // A reused module is left loaded for the next plan.
    if (ok && !reused_) {
        module_.unload();
        ok = check(end, "unloading the module");
    }
    return ok;
}

void PlanRun::appendState(std::vector<uint32_t>& words) const {
    model_.appendState(words);
    actual_.appendState(words);
}

// The counts are those of the module's side, read at the time of the call, so a report may also be
// taken in the middle of a run.
RunReport PlanRun::report() const {
    RunReport report = report_;
    report.operations = actual_.operations();
    report.callbacks = actual_.callbacks();
    report.scriptCalls = actual_.scriptCalls();
    report.nestedInScript = actual_.nestedInScript();
    report.bytesSent = actual_.bytesSent();
    return report;
}

namespace {

// Runs the plan's steps up to the first violation, then its end.
RunReport runSteps(PlanRun& run, const Plan& plan) {
    bool ok = true;
    for (size_t i = 0; ok && i < plan.steps.size(); ++i) ok = run.step(plan.steps[i], i);
    // The result is dropped because the report already holds it. A violation here carries the
    // number of steps as failedStep, one past the last index.
    if (ok) run.finish(plan.steps.size(), plan.unloadHeld);
    return run.report();
}

}  // namespace

// Accepts both kinds of slash and cuts only at the last dot: "out/lib.v2.so" gives "lib.v2". A
// name without a dot is returned whole.
std::string moduleStem(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

RunReport runPlan(const Plan& plan, const std::string& modulePath) {
    ModuleTarget module(modulePath);
    PlanRun run(module, plan.contentSeed, false, moduleStem(modulePath));
    return runSteps(run, plan);
}

struct ReusedModule::Loaded {
    explicit Loaded(const std::string& path) : module(path), name(moduleStem(path)) {}
    ModuleTarget module;
    std::string name;
};

ReusedModule::ReusedModule(const std::string& modulePath)
    : loaded_(std::make_unique<Loaded>(modulePath)) {}

// Defined here, where Loaded is complete, as unique_ptr needs in order to delete it.
ReusedModule::~ReusedModule() = default;

RunReport ReusedModule::run(const Plan& plan) {
    loaded_->module.reset();
    PlanRun run(loaded_->module, plan.contentSeed, true, loaded_->name);
    return runSteps(run, plan);
}

Plan shrinkPlan(Plan plan, const FailureProbe& fails, size_t budget) {
    size_t runs = 0;
    // Once the budget is spent, each candidate is refused without a run, so the loops below wind
    // down. The probe may lower needed, and the candidate is then cut to that many steps.
    const auto tryPlan = [&](Plan& candidate) {
        if (runs >= budget) return false;
        ++runs;
        size_t needed = candidate.steps.size();
        if (!fails(candidate, needed)) return false;
        candidate.steps.resize(std::min(needed, candidate.steps.size()));
        return true;
    };
    {
        size_t needed = plan.steps.size();
        ++runs;
        // This first run counts towards the budget but is made even if that is 0. A plan that does
        // not fail comes back unchanged.
        if (!fails(plan, needed)) return plan;
        plan.steps.resize(std::min(needed, plan.steps.size()));
    }
    bool changed = true;
    while (changed && runs < budget) {
        changed = false;
        // Tries large cuts first: 8 steps give chunks of 4, 2 and 1, and halving 1 gives 0, which
        // ends the loop.
        for (size_t chunk = std::max<size_t>(1, plan.steps.size() / 2); chunk > 0; chunk /= 2) {
            for (size_t start = 0; start < plan.steps.size();) {
                Plan candidate = plan;
                const auto first = candidate.steps.begin() + static_cast<long>(start);
                candidate.steps.erase(
                    first, first + static_cast<long>(std::min(chunk, plan.steps.size() - start)));
                if (tryPlan(candidate)) {
                    plan = candidate;
                    changed = true;
                } else {
                    // Moves on only after a refusal. After an accepted cut, the following steps
                    // have already moved to start.
                    start += chunk;
                }
            }
        }
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            for (size_t j = plan.steps[i].nested.size(); j-- > 0;) {
                // An accepted candidate may also have lost steps at its end, so both indexes are
                // checked again.
                if (i >= plan.steps.size() || j >= plan.steps[i].nested.size()) break;
                Plan candidate = plan;
                candidate.steps[i].nested.erase(candidate.steps[i].nested.begin() +
                                                static_cast<long>(j));
                if (tryPlan(candidate)) {
                    plan = candidate;
                    changed = true;
                }
            }
        }
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            // Halves the length while the plan still fails, for example 9, 4, 2, 1.
            while (i < plan.steps.size() && plan.steps[i].op.kind == OpKind::PutBlock &&
                   plan.steps[i].op.length > 1) {
                Plan candidate = plan;
                candidate.steps[i].op.length /= 2;
                if (!tryPlan(candidate)) break;
                plan = candidate;
                changed = true;
            }
        }
        if (plan.unloadHeld) {
            Plan candidate = plan;
            candidate.unloadHeld = false;
            if (tryPlan(candidate)) {
                plan = candidate;
                changed = true;
            }
        }
    }
    return plan;
}

}  // namespace validator
