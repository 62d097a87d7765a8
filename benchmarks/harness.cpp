#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Repetitions of a unit in one sample at most, for units that do next to nothing.
constexpr uint64_t kMaxRepetitions = uint64_t{1} << 24;

double median(std::vector<double> values) {
    if (values.empty()) return std::nan("");
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                     values.end());
    const double upper = values[middle];
    if (values.size() % 2 != 0) return upper;
    return (*std::max_element(values.begin(),
                              values.begin() + static_cast<std::ptrdiff_t>(middle)) +
            upper) /
           2;
}

// Wall time of `repetitions` units of `contender`.
double timeOf(const Contender& contender, uint64_t repetitions) {
    const Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < repetitions; ++i) contender.unit();
    clobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How many units make a sample of at least `sampleSeconds`; running it warms the contender up.
uint64_t repetitionsFor(const Contender& contender, double sampleSeconds) {
    uint64_t repetitions = 1;
    while (repetitions < kMaxRepetitions && timeOf(contender, repetitions) < sampleSeconds) {
        repetitions *= 2;
    }
    return repetitions;
}

}  // namespace

Rounds::Rounds(std::vector<std::string> names, std::vector<std::vector<double>> seconds)
    : names_(std::move(names)), seconds_(std::move(seconds)) {}

double Rounds::medianSeconds(size_t contender) const { return median(seconds_.at(contender)); }

double Rounds::medianRatio(size_t a, size_t b) const {
    std::vector<double> ratios;
    for (size_t r = 0; r < count(); ++r) ratios.push_back(seconds_.at(a)[r] / seconds_.at(b)[r]);
    return median(ratios);
}

size_t Rounds::fastest(const std::vector<size_t>& group) const {
    if (group.empty()) throw std::logic_error("no contender to choose from");
    size_t best = group.front();
    for (const size_t contender : group) {
        if (medianSeconds(contender) < medianSeconds(best)) best = contender;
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
        if (round >= options.minRounds && elapsed >= options.caseSeconds) break;
        for (size_t k = 0; k < n; ++k) {
            const size_t c = (static_cast<size_t>(round) + k) % n;
            seconds[c].push_back(timeOf(contenders[c], repetitions[c]) /
                                 static_cast<double>(repetitions[c]));
        }
    }
    std::vector<std::string> names;
    for (const Contender& contender : contenders) names.push_back(contender.name);
    return Rounds(std::move(names), std::move(seconds));
}

std::vector<Result> medianPasses(const std::vector<Result>& passes) {
    std::vector<std::string> keys;
    for (const Result& result : passes) {
        if (std::find(keys.begin(), keys.end(), result.key) == keys.end())
            keys.push_back(result.key);
    }
    std::vector<Result> chosen;
    for (const std::string& key : keys) {
        std::vector<Result> same;
        for (const Result& result : passes) {
            if (result.key == key) same.push_back(result);
        }
        if (std::isnan(same.front().ratio)) {
            chosen.push_back(*std::max_element(
                same.begin(), same.end(),
                [](const Result& a, const Result& b) { return a.module < b.module; }));
            continue;
        }
        std::sort(same.begin(), same.end(),
                  [](const Result& a, const Result& b) { return a.ratio < b.ratio; });
        chosen.push_back(same[(same.size() - 1) / 2]);
    }
    return chosen;
}

void printResult(const Result& result) {
    char ratio[32] = "-";
    if (!std::isnan(result.ratio)) std::snprintf(ratio, sizeof ratio, "%.4f", result.ratio);
    std::printf("result\t%s\t%s\t%.6g\t%s\t%s\t%s\t%.6g\t%s\t%lu\n", result.key.c_str(),
                result.label.c_str(), result.module, result.unit.c_str(), result.baseline.c_str(),
                result.variant.empty() ? "-" : result.variant.c_str(), result.baselineFigure, ratio,
                static_cast<unsigned long>(result.rounds));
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
    return seconds > 0 ? bytes / seconds / (1024.0 * 1024.0 * 1024.0) : 0;
}

}  // namespace bench
