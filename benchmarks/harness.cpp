/*
 * Times competing pieces of work and reports the figures as tab-separated lines. measure first
 * finds a repetition count for each contender, then runs rounds in which every contender is
 * sampled once, and returns the seconds per unit as Rounds. From there bestSeconds and fastest
 * pick out the least times, while bestOfPasses merges Results with equal keys across passes before
 * they are printed.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Repetitions of a unit in one sample at most, for units that do next to nothing.
constexpr uint64_t kMaxRepetitions = uint64_t{1} << 24;

// Wall time of `repetitions` units of `contender`.
double timeOf(const Contender& contender, uint64_t repetitions) {
    const Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < repetitions; ++i) contender.unit();
    // Keeps the compiler from moving or dropping the units' stores past the second reading of the
    // clock.
    clobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How many units make a sample of at least `sampleSeconds`; running it warms the contender up.
uint64_t repetitionsFor(const Contender& contender, double sampleSeconds) {
    // Doubles until a sample is long enough: a unit of 1 microsecond with a target of 0.0005 s
    // fails at 256 repetitions and stops at 512. A unit too short to reach the target stops at
    // kMaxRepetitions.
    uint64_t repetitions = 1;
    while (repetitions < kMaxRepetitions && timeOf(contender, repetitions) < sampleSeconds) {
        repetitions *= 2;
    }
    return repetitions;
}

}  // namespace

Rounds::Rounds(std::vector<std::string> names, std::vector<std::vector<double>> seconds)
    : names_(std::move(names)), seconds_(std::move(seconds)) {}

double Rounds::bestSeconds(size_t contender) const {
    const std::vector<double>& seconds = seconds_.at(contender);
    // No rounds means no figure, so the answer is NaN; an index out of range throws from at()
    // instead.
    if (seconds.empty()) return std::nan("");
    return *std::min_element(seconds.begin(), seconds.end());
}

size_t Rounds::fastest(const std::vector<size_t>& group) const {
    if (group.empty()) throw std::logic_error("no contender to choose from");
    size_t best = group.front();
    for (const size_t contender : group) {
        // The strict comparison leaves a tie with the contender listed earlier.
        if (bestSeconds(contender) < bestSeconds(best)) best = contender;
    }
    return best;
}

Rounds measure(const std::vector<Contender>& contenders, const TimingOptions& options) {
    const size_t n = contenders.size();
    std::vector<uint64_t> repetitions;
    for (const Contender& contender : contenders) {
        repetitions.push_back(repetitionsFor(contender, options.sampleSeconds));
    }
    // One round untimed, so that every contender starts the timed rounds as warm as the others.
    for (size_t c = 0; c < n; ++c) timeOf(contenders[c], repetitions[c]);

    std::vector<std::vector<double>> seconds(n);
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < options.maxRounds; ++round) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // The time is checked only between rounds, so all contenders end with the same number of
        // samples. maxRounds bounds the loop even when minRounds is larger.
        if (round >= options.minRounds && elapsed >= options.caseSeconds) break;
        for (size_t k = 0; k < n; ++k) {
            // Shifts the starting contender by one each round: with three of them, round 0 runs 0,
            // 1, 2 and round 1 runs 1, 2, 0.
            const size_t c = (static_cast<size_t>(round) + k) % n;
            // Repetition counts differ between contenders, so each sample is divided by its own
            // count to make the times comparable.
            seconds[c].push_back(timeOf(contenders[c], repetitions[c]) /
                                 static_cast<double>(repetitions[c]));
        }
    }
    std::vector<std::string> names;
    for (const Contender& contender : contenders) names.push_back(contender.name);
    return Rounds(std::move(names), std::move(seconds));
}

std::vector<Result> bestOfPasses(const std::vector<Result>& passes) {
    std::vector<Result> combined;
    for (const Result& result : passes) {
        auto same = std::find_if(combined.begin(), combined.end(),
                                 [&](const Result& kept) { return kept.key == result.key; });
        if (same == combined.end()) {
            combined.push_back(result);
            continue;
        }
        // Added up before the branches below, since replacing *same would overwrite the rounds
        // gathered so far.
        const size_t rounds = same->rounds + result.rounds;
        const auto better = [&](double a, double b) {
            return result.better == Better::Higher ? a > b : a < b;
        };
        if (result.better == Better::Neither) {
            if (result.module > same->module) *same = result;
        } else {
            // The module's best and the baseline's best are chosen separately and may come from
            // different passes. The variant moves with the baseline figure, so it names the way
            // that achieved it.
            if (better(result.module, same->module)) same->module = result.module;
            if (better(result.baselineFigure, same->baselineFigure)) {
                same->baselineFigure = result.baselineFigure;
                same->variant = result.variant;
            }
        }
        same->rounds = rounds;
    }
    return combined;
}

void printResult(const Result& result) {
    char ratio[32] = "-";
    // A baseline of 0 leaves the ratio as "-", which avoids dividing by zero.
    if (result.better != Better::Neither && result.baselineFigure > 0) {
        std::snprintf(ratio, sizeof ratio, "%.4f", result.module / result.baselineFigure);
    }
    std::printf("result\t%s\t%s\t%.6g\t%s\t%s\t%s\t%.6g\t%s\t%lu\n", result.key.c_str(),
                result.label.c_str(), result.module, result.unit.c_str(), result.baseline.c_str(),
                result.variant.empty() ? "-" : result.variant.c_str(), result.baselineFigure, ratio,
                static_cast<unsigned long>(result.rounds));
    // Flushed at once so that lines already printed survive if a later case ends the program.
    std::fflush(stdout);
}

void printInfo(const std::string& name, const std::string& value) {
    std::printf("info\t%s\t%s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
}

void printError(const std::string& key, const std::string& message) {
    std::printf("error\t%s\t%s\n", key.c_str(), message.c_str());
    std::fflush(stdout);
}

double gibPerSecond(double bytes, double seconds) {
    // A duration of zero, below what the clock resolves, gives 0 rather than infinity. 2^30 bytes
    // in 0.5 s give 2.
    return seconds > 0 ? bytes / seconds / (1024.0 * 1024.0 * 1024.0) : 0;
}

}  // namespace bench
