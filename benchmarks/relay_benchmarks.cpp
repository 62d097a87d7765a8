// Benchmarks of the relay, driven through the host stand-in with a host that returns at
// once, each case beside its baselines measured in the same process and interleaved with it
// round by round: the fastest way of copying (memcpy, SSE2 and AVX loops, rep movsb), the
// plain per-sample arithmetic, the fastest way of zeroing, and the same four host calls on a
// relay without queues; or beside another build of the module, loaded at the same time.
// Prints one tab-separated line per figure (see harness.h), and joins the lines of several
// runs into one table with the goals the figures are judged by (see results_table.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "baselines.h"
#include "cases.h"
#include "harness.h"
#include "host/module_library.h"
#include "kernel_cases.h"
#include "machine.h"
#include "relay_cases.h"
#include "results_table.h"

namespace {

using bench::Case;
using bench::Goal;
using bench::Modules;
using bench::Result;

// The goals the table judges the cases' figures by, on each build. "Flat" is taken as at most
// 1.2 times the cost per block of the same blocks relayed ten at a time, and the volume 0.5
// goals count from 1 KiB blocks, like the volume 1.0 goal, for the unmuted and the
// muted-channel cases and for the piece rules alone. The piece rules' own copy and zeroing
// are judged from 1 to 64 KiB, where a block's host calls weigh on the relay's figures.
std::vector<Goal> allGoals() {
    using Figure = Goal::Figure;
    using Bound = Goal::Bound;
    const std::string scaledFrom1KiB = "(volume50|mute_ch1_volume50)/(1024|4096|16384|65536)";
    return {
        {"Cost per block, 4 and 64 B: at most 1.5 x the relay without queues",
         "^perblock/(4|64):direct$", Figure::Ratio, Bound::AtMost, 1.5},
        {"Volume 1.0 from 1 KiB: at least 0.9 of the relay without queues",
         "^relay/volume100/(1024|4096|16384|65536):direct$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Volume 1.0 from 16 KiB: at least 0.9 of the fastest copy",
         "^relay/volume100/(16384|65536):copy$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Whole-stream mute from 16 KiB: at least 0.9 of the fastest zeroing",
         "^relay/mute_all/(16384|65536):zero$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Volume 1.0, the piece rules' copy from 1 to 64 KiB: at least 0.9 of the fastest copy",
         "^kernel/copy/[0-9]+:copy$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Whole-stream mute, the piece rules' zeroing from 1 to 64 KiB: at least 0.9 of the "
         "fastest zeroing",
         "^kernel/zero/[0-9]+:zero$", Figure::Ratio, Bound::AtLeast, 0.9},
        {"Volume 0.5 on the SSE2 path: at least 2 x the plain formula "
         "(relay from 1 KiB, piece rules alone)",
         "^(sse2:relay/" + scaledFrom1KiB + "|kernel/volume50/sse2):formula$", Figure::Ratio,
         Bound::AtLeast, 2},
        {"Volume 0.5 with AVX2: at least 3 x the plain formula "
         "(relay from 1 KiB, piece rules alone)",
         "^(relay/" + scaledFrom1KiB + "|kernel/volume50/avx2):formula$", Figure::Ratio,
         Bound::AtLeast, 3, true},
        {"Bit-identical: every case relays the bytes the rules give (checked before timing)", ""},
        {"Flat from 10 to 1,000,000 queued blocks: at most 1.2 x the cost per block ten at a "
         "time",
         "^queued/[0-9]+:q10$", Figure::Ratio, Bound::AtMost, 1.2},
        {"No heap allocation per block in steady state", "^allocations/steady:count$",
         Figure::Module, Bound::Exactly, 0},
    };
}

// What the command line asks for.
struct Options {
    Modules modules;
    std::string filter;
    double seconds = 2.0;
    int passes = 3;
    bool scaledOnly = false;
    bool sse2Path = false;
    bool list = false;
    std::vector<std::string> tableFiles;
};

// Declares the options of the command line on `app`, to be parsed into `options`.
void addOptions(CLI::App& app, Options& options) {
    CLI::Option* module = app.add_option("--module", options.modules.module,
                                         "Module to load instead of the one beside this program");
    CLI::Option* compared = app.add_option(
        "--compare-module", options.modules.compared,
        "Measure every case on this module too, in the same rounds, instead of the baselines; "
        "a copy in another folder, not the module's own file. The piece rules alone, which "
        "are built into this program, are left out");
    CLI::Option* filter = app.add_option(
        "--filter", options.filter, "Only the cases whose key matches this regular expression");
    app.add_option("--time", options.seconds, "Seconds of timed rounds per case, over all passes")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--passes", options.passes, "Passes over all cases")
        ->capture_default_str()
        ->check(CLI::Range(1, 100));
    CLI::Option* scaled = app.add_flag("--scaled", options.scaledOnly,
                                       "Only the relay cases whose samples are scaled");
    CLI::Option* sse2 = app.add_flag(
        "--sse2-path", options.sse2Path,
        "The modules hold their piece rules to SSE2: the table shows their figures as the SSE2 "
        "path's");
    CLI::Option* list = app.add_flag("--list", options.list, "List the cases' keys and exit");
    app.add_option("--table", options.tableFiles,
                   "Print the table of the runs whose lines these files hold, natively and on "
                   "the DLL, with the goals and their verdicts, and exit; exit status 1 when a "
                   "case failed")
        ->excludes(module, compared, filter, scaled, sse2, list);
}

// The cases the options select, in the order they run; the piece rules alone only where no
// other module is compared, since they run the rules built into this program. Fails with
// std::regex_error on a bad filter.
std::vector<Case> selectedCases(const Options& options, const bench::TimingOptions& timing) {
    const std::regex pattern(options.filter);
    std::vector<Case> all = bench::relayCases(timing, options.modules);
    if (!options.modules.comparing()) {
        for (Case& kernelCase : bench::kernelCases(timing, options.modules.module)) {
            all.push_back(std::move(kernelCase));
        }
    }
    std::vector<Case> cases;
    for (Case& candidate : all) {
        if (options.scaledOnly && !candidate.scaled) continue;
        if (!std::regex_search(candidate.key, pattern)) continue;
        cases.push_back(std::move(candidate));
    }
    return cases;
}

// Fails unless `module` and `compared`, loaded at once, are two instances of the module,
// each with its own state: one file under two names loads as one.
void requireTwoInstances(const std::string& module, const std::string& compared) {
    const standin::ModuleLibrary first(module);
    const standin::ModuleLibrary second(compared);
    if (first.requireSymbol(standin::export_name::kRegisterOrv) ==
        second.requireSymbol(standin::export_name::kRegisterOrv)) {
        throw std::runtime_error(module + " and " + compared +
                                 " load as one module with one state; compare a copy of the "
                                 "module in another folder");
    }
}

// The info lines that open a run: what it ran on and how, for the table that joins runs.
void printRunInfo(const Options& options) {
#if defined(_WIN32)
    bench::printInfo("build", "dll");
#else
    bench::printInfo("build", "native");
#endif
    bench::printInfo("started", bench::utcNow());
    bench::printInfo("machine", bench::machineDescription());
    bench::printInfo("platform", bench::platformName());
    bench::printInfo("compiler", bench::compilerName());
    bench::printInfo("load-start", bench::loadAverage());
    bench::printInfo("module", options.modules.module);
    if (options.modules.comparing()) bench::printInfo("compared-module", options.modules.compared);
    bench::printInfo("sse2-path", options.sse2Path ? "yes" : "no");
    bench::printInfo("kernels", bench::chosenKernelsName());
    bench::printInfo("avx", bench::processorHasAvx() ? "yes" : "no");
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%g", options.seconds);
    bench::printInfo("seconds", secondsText);
    bench::printInfo("passes", std::to_string(options.passes));
}

// What the passes over the cases found: each case's figures of every pass, or why it failed.
struct Outcome {
    std::vector<std::vector<Result>> results;
    std::vector<std::string> failures;
};

// Runs every case once in each of `passes` passes, reporting progress on standard error. A
// case that fails is not run again. Passes spread each case over the whole run: a slow spell
// of the machine that lasts through a case spoils one pass of it, not its best round.
Outcome runPasses(const std::vector<Case>& cases, int passes) {
    Outcome outcome{std::vector<std::vector<Result>>(cases.size()),
                    std::vector<std::string>(cases.size())};
    for (int pass = 1; pass <= passes; ++pass) {
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!outcome.failures[i].empty()) continue;
            std::fprintf(stderr, "[pass %d/%d, case %lu/%lu] %s\n", pass, passes,
                         static_cast<unsigned long>(i + 1),
                         static_cast<unsigned long>(cases.size()), cases[i].key.c_str());
            try {
                for (Result& result : cases[i].run()) {
                    outcome.results[i].push_back(std::move(result));
                }
            } catch (const std::exception& failure) {
                outcome.failures[i] = failure.what();
                std::fprintf(stderr, "%s: %s\n", cases[i].key.c_str(), failure.what());
            }
        }
    }
    return outcome;
}

// Prints each case's best figures over all passes, or its error line; the number of cases
// that failed.
int printOutcome(const std::vector<Case>& cases, const Outcome& outcome) {
    int failed = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        if (!outcome.failures[i].empty()) {
            bench::printError(cases[i].key, outcome.failures[i]);
            ++failed;
            continue;
        }
        for (const Result& figure : bench::bestOfPasses(outcome.results[i])) {
            bench::printResult(figure);
        }
    }
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Benchmarks of the OrvaneRx2Tx module through the host stand-in, each case beside\n"
        "its baselines in the same rounds, in several passes over all cases. Prints one\n"
        "tab-separated line per figure, each the best round of all passes: result, key, case,\n"
        "module figure, unit, baseline, its fastest way, baseline figure, ratio (module over\n"
        "baseline), rounds; and info and error lines. With --compare-module, the baseline of\n"
        "every case is another build of the module, loaded beside the first. With --table, joins\n"
        "the lines of several runs into one table with the goals and their verdicts."};
    Options options;
    addOptions(app, options);
    CLI11_PARSE(app, argc, argv);
    if (!options.tableFiles.empty()) return bench::printTable(options.tableFiles, allGoals());
    if (options.modules.module.empty()) {
        options.modules.module = standin::ModuleLibrary::defaultPath();
    }

    bench::TimingOptions timing;
    timing.caseSeconds = options.seconds / options.passes;
    std::vector<Case> cases;
    try {
        cases = selectedCases(options, timing);
    } catch (const std::regex_error& failure) {
        std::fprintf(stderr, "orv_benchmarks: bad --filter %s: %s\n", options.filter.c_str(),
                     failure.what());
        return 2;
    }
    if (options.list) {
        for (const Case& selected : cases) std::printf("%s\n", selected.key.c_str());
        return 0;
    }
    if (options.modules.comparing()) {
        try {
            requireTwoInstances(options.modules.module, options.modules.compared);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "orv_benchmarks: %s\n", failure.what());
            return 2;
        }
    }
    printRunInfo(options);
    const int failed = printOutcome(cases, runPasses(cases, options.passes));
    bench::printInfo("load-end", bench::loadAverage());
    return failed == 0 ? 0 : 1;
}
