// The one table of several runs of this program: natively and on the DLL under Wine, each
// on the module as built and on the module held to SSE2. It reads the lines the runs wrote
// and prints every case beside its baselines with the goals and whether each build meets
// them, or, for runs that compared two modules, both modules' figures with their ratio and
// the spread of those ratios.
#pragma once

#include <string>
#include <vector>

namespace bench {

// A goal that the table judges on each build, over the figures of the runs against their
// baselines.
struct Goal {
    enum class Figure { Ratio, Module };
    enum class Bound { AtMost, AtLeast, Exactly };

    std::string text;  // what the goal says, as the table shows it
    // The keys of the figures the goal judges, a regular expression; a figure of the SSE2
    // path has "sse2:" before its key. Empty: every case passed its check before timing.
    std::string keys;
    Figure figure = Figure::Ratio;
    Bound bound = Bound::AtMost;
    double limit = 0;
    bool needsAvx2 = false;  // applies only where the piece rules run on AVX2
};

// Prints, on standard output, the table of the runs whose lines are in `files`, judged by
// `goals`. Returns 0; 1 when a case of any run failed its check before timing (the table
// lists the failures); 2, printing nothing on standard output and the reason on standard
// error, when a file cannot be read or holds lines of another kind.
int printTable(const std::vector<std::string>& files, const std::vector<Goal>& goals);

}  // namespace bench
