/*
 * Turns the tab-separated output files of several benchmark runs into one Markdown report. Each
 * file is parsed into a Run, and printTable sorts the runs into two groups, those measured against
 * baselines and those measured against another module. A Section over each group merges the
 * figures of its runs by key, and the printers walk those keys and look up each build's figure,
 * leaving cells blank where a build has none. Sections hold pointers into the vector of runs and
 * figures are found by pointer, so the runs must be completely read before any Section is made and
 * must outlive it.
 */
#include "results_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

// The builds in the order of the table's columns, with their titles.
const std::pair<const char*, const char*> kBuilds[] = {{"native", "Native"},
                                                       {"dll", "DLL under Wine"}};

// Any name other than "dll" gets the native title; readRun has already refused names that are
// neither "native" nor "dll".
const char* buildTitle(const std::string& build) {
    return build == "dll" ? kBuilds[1].second : kBuilds[0].second;
}

// One result line of a run.
struct Figure {
    // Filled from the ten fields of a "result" line: field 0 is the kind, field 1 becomes the key
    // kept beside the figure, fields 2 to 8 land here, and field 9 must be present but is not
    // kept.
    std::string label;
    std::string unit;
    std::string baseline;
    std::string way;  // "-" when the baseline has one way only
    double module = 0;
    double baselineFigure = 0;
    // False when the ratio field was "-"; ratio then stays 0 and means nothing, so test this
    // before reading it.
    bool hasRatio = false;
    double ratio = 0;
};

// The lines of one run. Its figures are keyed as the table names them, with "sse2:" before
// the keys of a run on the module held to SSE2; its failures read as the table lists them.
struct Run {
    // A name given twice keeps its last value.
    std::map<std::string, std::string> info;
    std::string build;
    bool sse2 = false;
    bool comparison = false;  // measured against another module instead of the baselines
    // A vector rather than a map, because the order of the lines decides the order of the table's
    // rows.
    std::vector<std::pair<std::string, Figure>> figures;
    std::vector<std::string> failures;

    std::string infoOr(const std::string& name, const std::string& otherwise) const {
        const auto found = info.find(name);
        return found != info.end() ? found->second : otherwise;
    }
};

// True when the run's piece rules ran on AVX2: the name of its kernels ("kernels") begins
// with their instruction set.
bool onAvx2(const Run& run) {
    const std::string kernels = run.infoOr("kernels", "");
    // Without a "-", find gives npos and the whole name is compared, so both "avx2" and "avx2-x"
    // match. A run without the "kernels" line compares an empty string and counts as not AVX2.
    return kernels.substr(0, kernels.find('-')) == "avx2";
}

// Keeps empty fields, so a line with two tabs in a row yields an empty string between them and the
// field counts in readRun stay exact. There is at least one field even for an empty line.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        // On the last field tab is npos, and the huge count that results is cut by substr to the
        // end of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

double number(const std::string& text, const std::string& where) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" is refused by the check on end.
    // Empty text needs its own test, because there end already points at the terminator.
    if (text.empty() || *end != '\0') throw std::runtime_error(where + ": not a number: " + text);
    return value;
}

Run readRun(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error(file + ": cannot be read");
    Run run;
    // Held back until the whole file is read: the prefix of a failure depends on the build and the
    // SSE2 path, whose info lines may come after the error.
    std::vector<std::pair<std::string, std::string>> errors;  // key, message
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines are skipped, so that messages give the line's real position
        // in the file.
        ++lineNumber;
        // Lines written under Wine end in a carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::vector<std::string> fields = split(line);
        const std::string where = file + ":" + std::to_string(lineNumber);
        const std::string& kind = fields.front();
        // A line must have both a known kind and the exact number of fields; anything else ends at
        // the throw below, and one such line makes the whole table fail.
        if (kind == "info" && fields.size() == 3) {
            run.info[fields[1]] = fields[2];
        } else if (kind == "error" && fields.size() == 3) {
            errors.emplace_back(fields[1], fields[2]);
        } else if (kind == "result" && fields.size() == 10) {
            Figure figure;
            figure.label = fields[2];
            figure.module = number(fields[3], where);
            figure.unit = fields[4];
            figure.baseline = fields[5];
            figure.way = fields[6];
            figure.baselineFigure = number(fields[7], where);
            figure.hasRatio = fields[8] != "-";
            if (figure.hasRatio) figure.ratio = number(fields[8], where);
            run.figures.emplace_back(fields[1], figure);
        } else {
            throw std::runtime_error(where + ": not a line of orv_benchmarks");
        }
    }
    run.build = run.infoOr("build", "");
    if (run.build != "native" && run.build != "dll") {
        throw std::runtime_error(file + ": names no build (native or dll)");
    }
    run.sse2 = run.infoOr("sse2-path", "no") == "yes";
    run.comparison = run.info.count("compared-module") != 0;
    if (run.sse2) {
        for (auto& [key, figure] : run.figures) {
            // The prefix keeps these figures apart from those of the widest path on the same
            // build, which would otherwise share a key and hide one another in Section::find.
            key = "sse2:" + key;
            figure.label = "SSE2 path: " + figure.label;
        }
    }
    for (const auto& [key, message] : errors) {
        // For example, an error on key "k" with message "m" in an SSE2 run of the DLL reads "DLL
        // (SSE2 path): k: m".
        run.failures.push_back(std::string(run.build == "dll" ? "DLL" : "native") +
                               (run.sse2 ? " (SSE2 path)" : "") + ": " + key + ": " + message);
    }
    return run;
}

std::string format(const char* pattern, double value) {
    char text[64];
    // snprintf cuts a longer result to the 63 characters that fit.
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A figure as the table shows it: costs with one decimal, rates with three digits or more.
std::string shown(double value, const std::string& unit) {
    if (unit == "ns/block") return format("%.1f", value);
    // 9.87 shows as "9.87" and 12.34 as "12.3".
    if (unit == "GiB/s") return format(value < 10 ? "%.2f" : "%.1f", value);
    return format("%g", value);
}

// The runs of one kind, measured against the baselines or against another module, with
// their figures' keys in the order the table shows them.
class Section {
public:
    explicit Section(std::vector<const Run*> runs) : runs_(std::move(runs)) {
        // Keys in order of first appearance over the runs, each once; a sorted container would
        // lose that order.
        std::vector<std::string> seen;
        for (const Run* run : runs_) {
            for (const auto& figure : run->figures) {
                if (std::find(seen.begin(), seen.end(), figure.first) == seen.end()) {
                    seen.push_back(figure.first);
                }
            }
        }
        // Each figure of the SSE2 path right below the same figure of the widest path.
        for (const std::string& key : seen) {
            // With a, b, sse2:a and sse2:c seen, this loop gives a, sse2:a, b, and the next loop
            // appends sse2:c.
            if (key.rfind("sse2:", 0) == 0) continue;
            keys_.push_back(key);
            if (std::find(seen.begin(), seen.end(), "sse2:" + key) != seen.end()) {
                keys_.push_back("sse2:" + key);
            }
        }
        // Picks up the SSE2 figures that have no counterpart on the widest path, so that no key is
        // lost.
        for (const std::string& key : seen) {
            if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
        }
    }

    bool empty() const { return runs_.empty(); }
    const std::vector<const Run*>& runs() const { return runs_; }
    const std::vector<std::string>& keys() const { return keys_; }

    bool measured(const std::string& build) const {
        // A run counts even if it holds no figures, for instance when all its cases failed.
        return std::any_of(runs_.begin(), runs_.end(),
                           [&](const Run* run) { return run->build == build; });
    }

    // The figure of `key` on `build`, or null.
    const Figure* find(const std::string& build, const std::string& key) const {
        // When several runs of a build hold the same key, the first in the order of the files
        // wins. The pointer leads into the Run itself.
        for (const Run* run : runs_) {
            if (run->build != build) continue;
            for (const auto& figure : run->figures) {
                if (figure.first == key) return &figure.second;
            }
        }
        return nullptr;
    }

    // The figure of `key` on whichever build has it, for the row's label and unit.
    const Figure& any(const std::string& key) const {
        for (const auto& build : kBuilds) {
            if (const Figure* figure = find(build.first, key)) return *figure;
        }
        // Not reached for a key from keys(): it came from one of these runs, and readRun admits
        // only the builds listed in kBuilds.
        throw std::logic_error("no figure of " + key);
    }

private:
    std::vector<const Run*> runs_;
    std::vector<std::string> keys_;
};

std::string ratioCell(const Figure& figure) {
    return figure.hasRatio ? format("%.2f", figure.ratio) : "-";
}

void printBaselineTable(std::ostream& out, const Section& section) {
    out << "| Case | Unit | Baseline | Native: module | baseline | ratio "
           "| DLL under Wine: module | baseline | ratio |\n"
        << "|---|---|---|---|---|---|---|---|---|\n";
    for (const std::string& key : section.keys()) {
        const Figure& row = section.any(key);
        out << "| " << row.label << " | " << row.unit << " | " << row.baseline << " ";
        for (const auto& build : kBuilds) {
            const Figure* figure = section.find(build.first, key);
            if (figure == nullptr) {
                // Three empty cells, one for each column of a build, keep the following build in
                // its own columns.
                out << "| | | ";
                continue;
            }
            std::string baseline = shown(figure->baselineFigure, figure->unit);
            if (figure->way != "-") baseline += " " + figure->way;
            out << "| " << shown(figure->module, figure->unit) << " | " << baseline << " | "
                << ratioCell(*figure) << " ";
        }
        out << "|\n";
    }
}

// One goal on one build: "met", "NOT MET" or why it does not apply, with the worst figure.
std::string verdict(const Section& section, const std::string& build, const Goal& goal) {
    // The checks go from the general to the particular: a build without runs comes first, since
    // otherwise a goal with no keys would find no failures there and read "met".
    if (!section.measured(build)) return "not measured";
    if (goal.keys.empty()) {
        size_t failed = 0;
        for (const Run* run : section.runs()) {
            if (run->build == build) failed += run->failures.size();
        }
        return failed > 0 ? "NOT MET (" + std::to_string(failed) + " cases failed)" : "met";
    }
    if (goal.needsAvx2) {
        // One run of the build on AVX2 is enough for the goal to apply.
        const bool avx2 =
            std::any_of(section.runs().begin(), section.runs().end(),
                        [&](const Run* run) { return run->build == build && onAvx2(*run); });
        if (!avx2) return "n/a (no AVX2)";
    }
    // The pattern must be a valid ECMAScript expression, or this throws. It is searched for
    // anywhere in the key, so "copy" also matches "sse2:copy", while "^copy" leaves the SSE2 path
    // out.
    const std::regex keys(goal.keys);
    const Figure* worst = nullptr;
    double worstValue = 0;
    for (const std::string& key : section.keys()) {
        const Figure* figure = section.find(build, key);
        if (figure == nullptr || !std::regex_search(key, keys)) continue;
        if (goal.figure == Goal::Figure::Ratio && !figure->hasRatio) continue;
        const double value = goal.figure == Goal::Figure::Ratio ? figure->ratio : figure->module;
        // The smallest value is the worst for AtLeast, the largest for the other bounds. The first
        // matching figure is taken whatever this says, so the initial 0 never competes.
        const bool worse =
            goal.bound == Goal::Bound::AtLeast ? value < worstValue : value > worstValue;
        if (worst == nullptr || worse) {
            worst = figure;
            worstValue = value;
        }
    }
    if (worst == nullptr) return "not measured";
    // A value equal to the limit meets all three bounds.
    const bool bad = goal.bound == Goal::Bound::AtLeast  ? worstValue < goal.limit
                     : goal.bound == Goal::Bound::AtMost ? worstValue > goal.limit
                                                         : worstValue != goal.limit;
    if (goal.bound == Goal::Bound::Exactly) {
        return bad ? "NOT MET (" + shown(worstValue, worst->unit) + ": " + worst->label + ")"
                   : "met";
    }
    // The unrounded value was judged but two decimals are shown: with AtMost 1, a worst ratio of
    // 1.004 reads "NOT MET (worst 1.00: ...)".
    return std::string(bad ? "NOT MET" : "met") + " (worst " + format("%.2f", worstValue) +
           (bad ? ": " + worst->label : std::string()) + ")";
}

void printGoals(std::ostream& out, const Section& section, const std::vector<Goal>& goals) {
    out << "| Goal | Native | DLL under Wine |\n|---|---|---|\n";
    for (const Goal& goal : goals) {
        // The two verdicts must stay in the order of the heading's columns.
        out << "| " << goal.text << " | " << verdict(section, "native", goal) << " | "
            << verdict(section, "dll", goal) << " |\n";
    }
}

void printComparisonTable(std::ostream& out, const Section& section) {
    out << "| Case | Unit | Native: compared module | module | ratio "
           "| DLL under Wine: compared module | module | ratio |\n"
        << "|---|---|---|---|---|---|---|---|\n";
    for (const std::string& key : section.keys()) {
        const Figure& row = section.any(key);
        out << "| " << row.label << " | " << row.unit << " ";
        for (const auto& build : kBuilds) {
            const Figure* figure = section.find(build.first, key);
            if (figure == nullptr) {
                out << "| | | ";
                continue;
            }
            // For these runs baselineFigure holds the compared module's figure, and it comes first
            // here, unlike in the baseline table.
            out << "| " << shown(figure->baselineFigure, figure->unit) << " | "
                << shown(figure->module, figure->unit) << " | " << ratioCell(*figure) << " ";
        }
        out << "|\n";
    }
}

// How much faster the module ran than the compared module in each case of `build` that
// has a speed: its rate over the other's, or the other's cost over its own.
std::vector<std::pair<double, const Figure*>> speedRatios(const Section& section,
                                                          const std::string& build) {
    std::vector<std::pair<double, const Figure*>> speeds;
    for (const std::string& key : section.keys()) {
        const Figure* figure = section.find(build, key);
        // A ratio of 0 would be divided by below, so such figures are left out along with those
        // that have none.
        if (figure == nullptr || !figure->hasRatio || figure->ratio <= 0) continue;
        if (figure->unit == "GiB/s") speeds.emplace_back(figure->ratio, figure);
        // A cost is better when lower, so its ratio is inverted: 0.8 becomes 1.25, the same as a
        // rate at 1.25 times the other's. Figures in other units enter neither branch.
        if (figure->unit == "ns/block") speeds.emplace_back(1 / figure->ratio, figure);
    }
    // Ascending order is what lets printSpread take the lowest, median and highest by position.
    std::sort(speeds.begin(), speeds.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return speeds;
}

void printSpread(std::ostream& out, const Section& section) {
    out << "| Speed of the module over the compared module | Native | DLL under Wine |\n"
        << "|---|---|---|\n";
    const char* const rows[] = {"Lowest", "Median", "Highest"};
    for (int row = 0; row < 3; ++row) {
        out << "| " << rows[row] << " ";
        for (const auto& build : kBuilds) {
            const auto speeds = speedRatios(section, build.first);
            if (speeds.empty()) {
                out << "| not measured ";
                continue;
            }
            // For an even count the median is the upper of the two middle values: of 4 speeds it
            // is the one at index 2.
            const size_t at = row == 0 ? 0 : row == 1 ? speeds.size() / 2 : speeds.size() - 1;
            out << "| " << format("%.2f", speeds[at].first);
            if (row != 1) out << " (" << speeds[at].second->label << ")";
            out << " ";
        }
        out << "|\n";
    }
}

// The first value of `name` over the runs, or "unknown".
std::string firstInfo(const std::vector<Run>& runs, const std::string& name) {
    for (const Run& run : runs) {
        if (run.info.count(name) != 0) return run.info.at(name);
    }
    return "unknown";
}

void printHeading(std::ostream& out, const std::vector<Run>& runs) {
    out << "# OrvaneRx2Tx benchmarks, " << firstInfo(runs, "started") << "\n\n";
    out << "Machine: " << firstInfo(runs, "machine") << ".  \n";
    std::string sep;
    for (const auto& build : kBuilds) {
        // The first run of a build speaks for all its runs.
        const auto run = std::find_if(runs.begin(), runs.end(),
                                      [&](const Run& r) { return r.build == build.first; });
        if (run == runs.end()) continue;
        out << sep << build.second << ": " << run->infoOr("compiler", "unknown compiler") << " on "
            << run->infoOr("platform", "unknown system") << ".";
        sep = " ";
    }
    out << "  \n";
    std::string end = "unknown";
    // Each run without the value passes the previous one on, so the result is the last "load-end"
    // given, while the start is the first "load-start".
    for (const Run& run : runs) end = run.infoOr("load-end", end);
    out << "Load average (1, 5, 15 min): " << firstInfo(runs, "load-start") << " at the start, "
        << end << " at the end. " << firstInfo(runs, "seconds") << " s of rounds per case.  \n";
}

// Covers the runs of both kinds and prints nothing, not even the heading, when no case failed.
void printFailures(std::ostream& out, const std::vector<Run>& runs) {
    bool any = false;
    for (const Run& run : runs) {
        for (const std::string& failure : run.failures) {
            if (!any) out << "\nFailed cases:\n";
            any = true;
            out << "- " << failure << "\n";
        }
    }
}

}  // namespace

int printTable(const std::vector<std::string>& files, const std::vector<Goal>& goals) {
    std::vector<Run> runs;
    try {
        // All files are read before anything is printed, so an unreadable one leaves standard
        // output empty.
        for (const std::string& file : files) runs.push_back(readRun(file));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orv_benchmarks: %s\n", failure.what());
        return 2;
    }
    std::vector<const Run*> againstBaselines;
    std::vector<const Run*> againstModule;
    // Takes addresses of elements of runs, which must not grow or move from here on.
    for (const Run& run : runs) (run.comparison ? againstModule : againstBaselines).push_back(&run);
    const Section baselines(againstBaselines);
    const Section comparison(againstModule);

    // The report is gathered here and written in one go at the end.
    std::ostringstream out;
    printHeading(out, runs);
    const std::string passCount = firstInfo(runs, "passes");
    const std::string passes = passCount + (passCount == "1" ? " pass" : " passes");
    if (!baselines.empty()) {
        out << "Each figure is the best round of " << passes
            << " over all cases, the module and its baselines\n"
               "timed in the same interleaved rounds. Ratio: the module's figure over the "
               "baseline's; for rates\nhigher is better, for costs per block lower.\n\n";
        printBaselineTable(out, baselines);
        out << "\n";
        printGoals(out, baselines, goals);
    }
    if (!comparison.empty()) {
        if (!baselines.empty()) out << "\n";
        out << "Each figure is the best round of " << passes
            << " over all cases, the two modules timed in the\n"
               "same interleaved rounds. Ratio: the module's figure over the compared "
               "module's; for rates higher\nis better, for costs per block lower.\n\n";
        for (const Run* run : comparison.runs()) {
            out << "- " << buildTitle(run->build) << (run->sse2 ? ", SSE2 path" : "") << ": module "
                << run->infoOr("module", "unknown") << ", compared module "
                << run->infoOr("compared-module", "unknown") << "\n";
        }
        out << "\n";
        printComparisonTable(out, comparison);
        out << "\n";
        printSpread(out, comparison);
    }
    printFailures(out, runs);
    std::cout << out.str() << std::flush;
    const bool failed =
        std::any_of(runs.begin(), runs.end(), [](const Run& run) { return !run.failures.empty(); });
    // Only failed cases count here; a goal that is not met shows in the table but leaves the
    // result at 0.
    return failed ? 1 : 0;
}

}  // namespace bench
