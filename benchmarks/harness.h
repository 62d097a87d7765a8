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
    // The least seconds per unit of one contender in any round: what it costs when nothing
    // else on the machine gets in its way, since the machine's noise only ever adds time.
    double bestSeconds(size_t contender) const;
    // Of `group`, the contender with the least bestSeconds().
    size_t fastest(const std::vector<size_t>& group) const;

private:
    std::vector<std::string> names_;
    std::vector<std::vector<double>> seconds_;  // [contender][round]
};

// Runs each contender until it is warm, chooses how often each sample repeats its unit,
// then times all of them round after round, each round starting with the next contender, so
// that each meets the machine in the same states as the others.
Rounds measure(const std::vector<Contender>& contenders, const TimingOptions& options);

// Which way a figure is better; a figure that is neither has no ratio.
enum class Better { Higher, Lower, Neither };

// One figure of the module beside a baseline, as a line of the results:
// result <key> <label> <module> <unit> <baseline> <variant> <baseline figure> <ratio> <rounds>
// where the ratio is the module's figure over the baseline's, or "-".
struct Result {
    std::string key;       // the case and what it is compared with, e.g. relay/volume100/1024:copy
    std::string label;     // the case in words
    double module = 0;     // the module's figure, in `unit`
    std::string unit;      // GiB/s, ns/block or allocs/block
    std::string baseline;  // what the module is compared with
    std::string variant;   // which of the baseline's ways was the fastest, or empty
    double baselineFigure = 0;
    Better better = Better::Higher;
    size_t rounds = 0;
};

// The results of several passes combined, one per key in the order the keys first appear:
// the module's best figure and the baseline's best figure (with its way) over all passes,
// the rounds added up. Of figures that are neither better higher nor lower, the one with the
// largest module figure, so that no pass hides a bad one.
std::vector<Result> bestOfPasses(const std::vector<Result>& passes);

// Prints `result` on standard output at once.
void printResult(const Result& result);
// Prints "info <name> <value>" on standard output.
void printInfo(const std::string& name, const std::string& value);
// Prints "error <key> <message>" on standard output.
void printError(const std::string& key, const std::string& message);

// Bytes per second in GiB/s.
double gibPerSecond(double bytes, double seconds);

}  // namespace bench
