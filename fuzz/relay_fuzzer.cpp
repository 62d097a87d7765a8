// Fuzz target: any input is a plan of host operations (registrations, stream control,
// buffers of any size, settings, nested calls from inside the module's callbacks and its
// calls of the script services), run on
// the module loaded once and reset before each input, and checked step by step against
// the model. A violation prints the plan and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/module_library.h"
#include "tools/validator/validator.h"

namespace {

// What the inputs covered, printed when a fuzzer that ran inputs exits (a process that
// only runs workers runs none). A violation aborts before this is printed, so every input
// it counts ran clean.
struct Coverage {
    validator::RunTotals totals;
    ~Coverage() {
        if (totals.runs == 0) return;
        std::printf(
            "orv_fuzz_relay: %llu inputs, %llu steps, %llu operations, %llu callbacks into "
            "the host, %llu script services calls with %llu nested operations, %llu bytes "
            "sent, 0 violations\n",
            static_cast<unsigned long long>(totals.runs),
            static_cast<unsigned long long>(totals.steps),
            static_cast<unsigned long long>(totals.operations),
            static_cast<unsigned long long>(totals.callbacks),
            static_cast<unsigned long long>(totals.scriptCalls),
            static_cast<unsigned long long>(totals.nestedInScript),
            static_cast<unsigned long long>(totals.bytesSent));
    }
};

Coverage coverage;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Loading the module per input would register its coverage counters anew each time.
    static validator::ReusedModule module(standin::ModuleLibrary::defaultPath());
    const validator::Plan plan = validator::decodePlan(data, size);
    const validator::RunReport report = module.run(plan);
    if (!report.ok) {
        std::fprintf(stderr, "orv_fuzz_relay: VIOLATION %s\n%s", report.violation.c_str(),
                     validator::formatPlan(plan).c_str());
        std::abort();
    }
    coverage.totals.add(report);
    return 0;
}
