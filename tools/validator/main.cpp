// orv-validate: drives the module with random host behaviour from seeds, or replays a plan,
// and reports every violation with the shortest plan found that still shows it.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/module_library.h"
#include "tools/validator/validator.h"

namespace {

void printViolation(const std::string& label, const validator::Plan& plan,
                    const validator::RunReport& report, const std::string& modulePath,
                    size_t shrinkBudget) {
    std::cout << label << ": VIOLATION " << report.violation << "\n";
    const validator::FailureProbe fails = [&](const validator::Plan& candidate, size_t& needed) {
        const validator::RunReport result = validator::runPlan(candidate, modulePath);
        if (result.ok) return false;
        needed = result.failedStep + 1;
        return true;
    };
    const validator::Plan shrunk = validator::shrinkPlan(plan, fails, shrinkBudget);
    const validator::RunReport again = validator::runPlan(shrunk, modulePath);
    std::cout << label << ": shortest plan found, " << shrunk.steps.size() << " step(s)"
              << (again.ok ? "" : ", failing with: " + again.violation) << "\n"
              << validator::formatPlan(shrunk) << std::flush;
}

}  // namespace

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
    app.add_option("--seed", seed, "First seed");
    app.add_option("--seeds", seeds, "Number of seeds, from --seed on")->check(CLI::PositiveNumber);
    app.add_option("--ops", ops, "Steps per seed")->check(CLI::PositiveNumber);
    app.add_option("--module", modulePath, "The module to load");
    app.add_option("--plan", planFile, "Replay the plan in this file instead of seeds")
        ->check(CLI::ExistingFile);
    app.add_option("--write-input", writeInput,
                   "Write the plan of --plan, or else of --seed, in the fuzzer's byte form to this file and stop");
    app.add_option("--shrink-budget", shrinkBudget, "Runs spent shrinking a failing plan");
    app.add_flag("--quiet", quiet, "Print only violations and the summary");
    CLI11_PARSE(app, argc, argv);

    try {
        const auto readPlan = [&] {
            std::ifstream in(planFile);
            std::stringstream text;
            text << in.rdbuf();
            return validator::parsePlan(text.str());
        };
        if (!writeInput.empty()) {
            const std::vector<uint8_t> bytes = validator::encodePlan(
                planFile.empty() ? validator::generatePlan(seed, ops) : readPlan());
            std::ofstream out(writeInput, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            return out ? 0 : 1;
        }

        validator::RunTotals totals;
        const auto started = std::chrono::steady_clock::now();
        const auto account = [&](const std::string& label, const validator::Plan& plan) {
            // Named before it runs, so that a crash of the module shows which seed it was.
            if (!quiet) std::cout << label << ": " << std::flush;
            const validator::RunReport report = validator::runPlan(plan, modulePath);
            totals.add(report);
            if (!quiet) {
                std::cout << report.steps << " steps, " << report.operations
                          << " operations, " << report.callbacks << " callbacks, "
                          << report.scriptCalls << " script services calls with "
                          << report.nestedInScript << " nested operations, "
                          << report.bytesSent << " bytes sent: " << (report.ok ? "ok" : "VIOLATION")
                          << "\n" << std::flush;
            }
            if (!report.ok) printViolation(label, plan, report, modulePath, shrinkBudget);
        };

        if (!planFile.empty()) {
            account(planFile, readPlan());
        } else {
            for (uint64_t s = seed; s < seed + seeds; ++s) {
                account("seed " + std::to_string(s), validator::generatePlan(s, ops));
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "orv-validate: " << totals.runs << " seed(s), " << totals.steps << " steps, "
                  << totals.operations << " operations, " << totals.callbacks
                  << " callbacks into the host, " << totals.scriptCalls
                  << " script services calls with " << totals.nestedInScript
                  << " nested operations, " << totals.bytesSent << " bytes sent, "
                  << totals.violations << " violation(s) in " << seconds << " s\n";
        return totals.violations == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "orv-validate: " << e.what() << "\n";
        return 2;
    }
}
