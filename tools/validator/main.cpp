// orv-validate: drives the module with random host behaviour from seeds, replays a plan, or
// explores every host behaviour within a bound, and reports every violation with the
// shortest plan found that still shows it.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "host/module_library.h"
#include "tools/validator/explorer.h"
#include "tools/validator/validator.h"

namespace {

using Runner = std::function<validator::RunReport(const validator::Plan&)>;

// Takes a failed report, shrinks its plan and prints both. runPlan must be the runner that
// produced the report, so that each candidate starts from the same kind of module as the failing
// plan did.
void printViolation(const std::string& label, const validator::Plan& plan,
                    const validator::RunReport& report, const Runner& runPlan,
                    size_t shrinkBudget) {
    std::cout << label << ": VIOLATION " << report.violation << "\n";
    // Any violation counts, not just the one first reported. needed is set only for a failing
    // candidate, to the number of steps from the start that the failure takes: one at step 4,
    // counted from 0, needs 5.
    const validator::FailureProbe fails = [&](const validator::Plan& candidate, size_t& needed) {
        const validator::RunReport result = runPlan(candidate);
        if (result.ok) return false;
        needed = result.failedStep + 1;
        return true;
    };
    const validator::Plan shrunk = validator::shrinkPlan(plan, fails, shrinkBudget);
    // Shrinking yields a plan but no report, so the plan runs once more for its violation text,
    // which may differ from the one printed above. If this run passes, the text is left out.
    const validator::RunReport again = runPlan(shrunk);
    std::cout << label << ": shortest plan found, " << shrunk.steps.size() << " step(s)"
              << (again.ok ? "" : ", failing with: " + again.violation) << "\n"
              << validator::formatPlan(shrunk) << std::flush;
}

// What the exploration is, for --help.
const char kExplorationFooter[] = R"(Exploration (--explore):
  Every sequence of up to --depth steps from the alphabet below is run, breadth first, from a
  freshly loaded module (or from a reset one with --from-reset, where the plans start with
  the two registrations the reset stands for). States are equal when the model's state and
  what the host has with the module are: the buffers the module holds with their lengths and
  what was used or filled of them, the settings, the flags, the pre-buffering state, the
  endpoints registered and the callback handles outstanding; byte contents are checked at
  every step but are no part of a state. Each state is expanded once; every step is checked
  as the steps of random plans are, and a plan that reaches a new state also ends from there
  as a plan does, once closing both endpoints and once unloading the module with what it
  holds. The first level at which a plan shows a violation ends the exploration with a
  shortest such plan, printed for --plan.
  Beyond the depth: a state in which the module holds more than 2 receive or 3 transmit
  buffers, or in which rxB, silentKind or txB is the registered host of its endpoint, is
  checked, with its ends, but not expanded.
  The alphabet, from every state: each script services registration (A with each lookup
  answer, B with a handle and with another failure, null), each host object's registration,
  GetVersion, CheckKind 0, 1 and -1 and Reserved of each endpoint, Open of the receive
  endpoint with 4, 2 and 0 channels and of the transmit endpoint with 4 channels and latency
  3, 4 and all bits set, 2 and 0 channels and latency 0, Close, Start, Stop and Shutdown of
  each, PutBlock of 0 to 5 and 9 bytes (two frames and a byte, which pieces split inside a
  frame and a sample) and of a null buffer on each, mute 1 of channels 0, 1, 2 and 3, mute 0,
  volumes 0, 50, 100, 150 and 151; and steps with a host action nested in the module's first
  call at a point: in the first ReturnBlock of a 2-byte PutBlock of each endpoint, of each
  Close and of the transmit Stop (the returned buffer handed in again, 2-byte PutBlocks,
  Closes, Stops, a transmit Open, a receive Start, the transmit Shutdown, volume 50, mute of
  all data, a registration of services A), in the script callback (the 4th and 5th callback
  of a 2-byte PutBlock), in the first LookupCallback, ReleaseCallback and WriteMessage of the
  registrations, Shutdowns and Opens that make them (registrations of each services object,
  Shutdown, Open, Close, a 2-byte receive PutBlock), and in GetVersion and GetKind of rxB's and
  txB's registrations (2-byte PutBlocks, rxA's registration). Steps that do exactly what a
  step run from the same state did (a nested action whose call never comes, an operation of
  an endpoint not registered) are counted but not run.
)";

// The exploration's run: one line per level, the violation with its plan, the summary.
int runExploration(const validator::ExploreOptions& options, bool quiet) {
    // Counted for the printed lines only; explore is not given this number.
    const size_t letters = validator::explorationAlphabet().size();
    const bool resets = validator::explorationResets(options);
    if (!quiet) {
        std::cout << "orv-validate: exploring " << letters << " steps from every state to depth "
                  << options.depth << ", from "
                  << (resets ? "a module reset with rxA and txA registered"
                             : "a freshly loaded module")
                  << ", " << options.workers << " process(es)\n"
                  << std::flush;
    }
    // A level reports just the states first reached there, so the running total is summed here:
    // levels of 1, 30 and 200 states print 1, 31 and 231.
    uint64_t states = 0;
    const auto onLevel = [&](const validator::ExploreLevel& level) {
        states += level.states;
        if (quiet) return;
        std::cout << "depth " << level.depth << ": " << level.states << " new state(s), " << states
                  << " in all, " << level.plans << " plan(s) run and " << level.equalPlans
                  << " equal to one run, " << level.seconds << " s\n"
                  << std::flush;
    };
    const validator::ExploreReport report = validator::explore(options, onLevel);
    // Printed even when quiet. After an exploration with resets the hint names --from-reset too,
    // since a replay without it starts from a freshly loaded module, where the violation may not
    // show.
    if (report.violated) {
        std::cout << "exploration: VIOLATION " << report.violation << "\n"
                  << "exploration: shortest plan, " << report.plan.steps.size() << " step(s)"
                  << (resets ? ", to replay with --plan and --from-reset" : "") << "\n"
                  << validator::formatPlan(report.plan);
    }
    // The last level's depth is the depth really reached, which is below --depth when a violation
    // ends the exploration early. Reading it needs at least one level in the report.
    std::cout << "orv-validate: explored " << report.states << " distinct state(s) to depth "
              << report.levels.back().depth << " with " << report.plans << " plan(s) run ("
              << report.equalPlans << " more equal to one run) over " << letters << " steps, "
              << (report.violated ? 1 : 0) << " violation(s) in " << report.levels.back().seconds
              << " s\n";
    return report.violated ? 1 : 0;
}

}  // namespace

// Picks one of four modes, tried in this order: writing a plan's byte form, exploring, replaying a
// plan, running seeds. A mode that applies keeps the later ones from being looked at, so --explore
// wins over --plan. The exit value is 0 when nothing was violated, 1 for a violation or a failed
// write and 2 for an exception; errors in the arguments end with CLI11's own value.
int main(int argc, char** argv) {
    CLI::App app{"Drives the module with random host behaviour and checks every step"};
    uint64_t seed = 1;
    uint64_t seeds = 1;
    size_t ops = 10000;
    std::string modulePath = standin::ModuleLibrary::defaultPath();
    std::string planFile;
    std::string writeInput;
    size_t shrinkBudget = 2000;
    bool quiet = false;
    bool exploring = false;
    // Filled partly by the options themselves and partly from modulePath and seed once exploring
    // is chosen. Its reset flag counts for replays and seeds too.
    validator::ExploreOptions exploration;
    app.add_option("--seed", seed, "First seed");
    app.add_option("--seeds", seeds, "Number of seeds, from --seed on")->check(CLI::PositiveNumber);
    app.add_option("--ops", ops, "Steps per seed")->check(CLI::PositiveNumber);
    app.add_option("--module", modulePath, "The module to load");
    // The check rejects a missing file while the arguments are parsed, before any plan is read or
    // run.
    app.add_option("--plan", planFile, "Replay the plan in this file instead of seeds")
        ->check(CLI::ExistingFile);
    app.add_option("--write-input", writeInput,
                   "Write the plan of --plan, or else of --seed, in the fuzzer's byte form to this "
                   "file and stop");
    app.add_option("--shrink-budget", shrinkBudget, "Runs spent shrinking a failing plan");
    app.add_flag("--quiet", quiet, "Print only violations and the summary");
    app.add_flag("--explore", exploring,
                 "Instead of seeds, run every plan of the exploration's steps up to --depth "
                 "(see below); --seed gives the buffers' bytes");
    app.add_option("--depth", exploration.depth,
                   "Steps of the longest plan the exploration runs, after the reset's")
        ->check(CLI::PositiveNumber);
    // A value outside the range is a parse error, so the exploration gets 1 to 64 workers.
    app.add_option("--workers", exploration.workers,
                   "Processes exploring side by side (natively; one under Windows)")
        ->check(CLI::Range(1u, validator::kMaxExploreWorkers));
    app.add_flag("--from-reset", exploration.reset,
                 "Run every plan, explored, replayed or from a seed, on one loaded module reset "
                 "before each (rxA and txA registered) instead of one loaded afresh: faster, but "
                 "blind to what a module does differently right after loading; the exploration "
                 "always does so under Windows");
    app.add_option("--max-states", exploration.maxStates,
                   "Distinct states the exploration may reach before it stops with an error")
        ->check(CLI::PositiveNumber);
    app.footer(kExplorationFooter);
    // Returns from main on a parse error and after --help, before any module is loaded.
    CLI11_PARSE(app, argc, argv);

    try {
        // Called only where --plan was given. An exception from parsing the text ends in the
        // handler at the bottom, like the others thrown in this block.
        const auto readPlan = [&] {
            std::ifstream in(planFile);
            std::stringstream text;
            text << in.rdbuf();
            return validator::parsePlan(text.str());
        };
        // Comes before the code that runs plans, so that writing one needs no module run. A plan
        // given with --plan wins over the seed, and --ops matters only for a generated plan.
        if (!writeInput.empty()) {
            const std::vector<uint8_t> bytes = validator::encodePlan(
                planFile.empty() ? validator::generatePlan(seed, ops) : readPlan());
            // Binary mode keeps the bytes as they are; in text mode Windows would write each byte
            // 10 as 13 and 10.
            std::ofstream out(writeInput, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            return out ? 0 : 1;
        }

        if (exploring) {
#if defined(_WIN32)
            // Refused instead of quietly explored with one process. The exception leads to exit
            // value 2. The modes that do not explore ignore --workers.
            if (exploration.workers != 1) {
                throw std::invalid_argument("--workers: one process explores under Windows");
            }
#endif
            // These two options are shared with the other modes and so are copied in here; without
            // the first, the exploration would get an empty path. The seed is passed on unchanged,
            // while --seeds and --ops play no part.
            exploration.modulePath = modulePath;
            exploration.contentSeed = seed;
            return runExploration(exploration, quiet);
        }

        // Created once, before the clock starts, and kept for all runs, including those spent
        // shrinking. It stays null without --from-reset, which is what the runner below tests.
        std::unique_ptr<validator::ReusedModule> reused;
        if (exploration.reset) reused = std::make_unique<validator::ReusedModule>(modulePath);
        // Seeds, replays and shrinking all go through this runner, so a violation is looked for
        // again under the conditions in which it appeared. It refers to reused and must not
        // outlive it.
        const Runner runPlan = [&](const validator::Plan& plan) {
            return reused ? reused->run(plan) : validator::runPlan(plan, modulePath);
        };
        validator::RunTotals totals;
        // The measured time covers generating and shrinking plans as well as running them.
        const auto started = std::chrono::steady_clock::now();
        // Runs one plan, adds it to the totals and prints its line. A violation does not end the
        // loop over the seeds: the next seed still runs.
        const auto account = [&](const std::string& label, const validator::Plan& plan) {
            // Named before it runs, so that a crash of the module shows which seed it was.
            if (!quiet) std::cout << label << ": " << std::flush;
            const validator::RunReport report = runPlan(plan);
            // Only this run is added. The runs made later while shrinking a failing plan leave the
            // totals as they are.
            totals.add(report);
            if (!quiet) {
                std::cout << report.steps << " steps, " << report.operations << " operations, "
                          << report.callbacks << " callbacks, " << report.scriptCalls
                          << " script services calls with " << report.nestedInScript
                          << " nested operations, " << report.bytesSent
                          << " bytes sent: " << (report.ok ? "ok" : "VIOLATION") << "\n"
                          << std::flush;
            }
            // Follows the plan's own line, since shrinking may take many further runs, and prints
            // even when quiet.
            if (!report.ok) printViolation(label, plan, report, runPlan, shrinkBudget);
        };

        // A replay is a single run, whatever --seed, --seeds and --ops say.
        if (!planFile.empty()) {
            account(planFile, readPlan());
        } else {
            // --seed 5 with --seeds 3 runs the seeds 5, 6 and 7. Each plan is generated just
            // before its run, so they are not all held in memory together.
            for (uint64_t s = seed; s < seed + seeds; ++s) {
                account("seed " + std::to_string(s), validator::generatePlan(s, ops));
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Printed even when quiet. The label says seeds for a replayed plan too.
        std::cout << "orv-validate: " << totals.runs << " seed(s), " << totals.steps << " steps, "
                  << totals.operations << " operations, " << totals.callbacks
                  << " callbacks into the host, " << totals.scriptCalls
                  << " script services calls with " << totals.nestedInScript
                  << " nested operations, " << totals.bytesSent << " bytes sent, "
                  << totals.violations << " violation(s) in " << seconds << " s\n";
        return totals.violations == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        // Reached when the work could not be done, for example when the exploration exceeds its
        // maximum of states. The value 2 keeps this apart from a violation's 1.
        std::cerr << "orv-validate: " << e.what() << "\n";
        return 2;
    }
}
