// A small timing harness, the same for the native build and the Windows build under Wine:
// it times every contender of a case in the same rounds, one after the other in an order
// that turns each round, and prints one tab-separated line per figure for scripts to join.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Every store made before this point is done, and no load after it is taken from before.
inline void clobberMemory() { asm volatile("" ::: "memory"); }

// The compiler may assume nothing about `value` from here on.
template <class T>
inline void opaque(T& value) {
    asm volatile("" : "+r"(value) : : "memory");
}

// How long a case is measured.
struct TimingOptions {
    double caseSeconds = 2.0;       // rounds go on until this much time has passed
    double sampleSeconds = 0.0005;  // a timed sample repeats a contender's unit at least this long
    int minRounds = 9;              // rounds at least, however long they take
    int maxRounds = 5000;
};

// One way of doing a case's work: `unit` does one unit of it. All contenders of a case do
// the same amount of work per unit (bytes or blocks), so that their times compare.
struct Contender {
    std::string name;
    std::function<void()> unit;
};

// Seconds per unit of each contender in each round.
class Rounds {
public:
    Rounds(std::vector<std::string> names, std::vector<std::vector<double>> seconds);

    size_t count() const { return seconds_.empty() ? 0 : seconds_.front().size(); }
    const std::string& name(size_t contender) const { return names_[contender]; }
    // The median over the rounds of one contender's seconds per unit.
    double medianSeconds(size_t contender) const;
    // The median over the rounds of a's seconds divided by b's in the same round, which a
    // slow spell of the machine shifts far less than a ratio of totals would.
    double medianRatio(size_t a, size_t b) const;
    // Of `group`, the contender with the least median seconds per unit.
    size_t fastest(const std::vector<size_t>& group) const;

private:
    std::vector<std::string> names_;
    std::vector<std::vector<double>> seconds_;  // [contender][round]
};

// Runs each contender until it is warm, chooses how often each sample repeats its unit,
// then times all of them round after round, each round starting with the next contender.
Rounds measure(const std::vector<Contender>& contenders, const TimingOptions& options);

// One figure of the module beside a baseline, as a line of the results:
// result <key> <label> <module> <unit> <baseline> <variant> <baseline figure> <ratio> <rounds>
struct Result {
    std::string key;       // the case and what it is compared with, e.g. relay/volume100/1024:copy
    std::string label;     // the case in words
    double module = 0;     // the module's figure, in `unit`
    std::string unit;      // GiB/s, ns/block or allocs/block
    std::string baseline;  // what the module is compared with
    std::string variant;   // which of the baseline's ways was the fastest, or empty
    double baselineFigure = 0;
    double ratio = 0;  // the module against the baseline as the case defines it; NaN: none
    size_t rounds = 0;
};

// Of the results of several passes, one per key in the order the keys first appear: the
// one with the median ratio, or for figures without a ratio the one with the largest
// module figure.
std::vector<Result> medianPasses(const std::vector<Result>& passes);

// Prints `result` on standard output at once, a ratio of NaN as "-".
void printResult(const Result& result);
// Prints "info <name> <value>" on standard output.
void printInfo(const std::string& name, const std::string& value);
// Prints "error <key> <message>" on standard output.
void printError(const std::string& key, const std::string& message);

// Bytes per second in GiB/s.
double gibPerSecond(double bytes, double seconds);

}  // namespace bench
