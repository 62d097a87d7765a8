// Fuzz target: any input is a plan of host operations (registrations, stream control,
// buffers of any size, settings, nested calls from inside the module's callbacks), run on
// the module loaded once and reset before each input, and checked step by step against
// the model. A violation prints the plan and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/module_library.h"
#include "tools/validator/validator.h"

namespace {

// What the inputs covered, printed when the fuzzer exits.
struct Coverage {
    uint64_t inputs = 0;
    uint64_t steps = 0;
    uint64_t operations = 0;
    uint64_t callbacks = 0;
    uint64_t bytesSent = 0;
    ~Coverage() {
        std::printf("orv_fuzz_relay: %llu inputs, %llu steps, %llu operations, %llu callbacks into "
                    "the host, %llu bytes sent, 0 violations\n",
                    static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(steps),
                    static_cast<unsigned long long>(operations),
                    static_cast<unsigned long long>(callbacks),
                    static_cast<unsigned long long>(bytesSent));
    }
};

Coverage coverage;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Loading the module per input would register its coverage counters anew each time.
    static validator::ReusedModule module(standin::ModuleLibrary::defaultPath());
    const validator::Plan plan = validator::decodePlan(data, size);
    const validator::RunReport report = module.run(plan);
    ++coverage.inputs;
    coverage.steps += report.steps;
    coverage.operations += report.operations;
    coverage.callbacks += report.callbacks;
    coverage.bytesSent += report.bytesSent;
    if (!report.ok) {
        std::fprintf(stderr, "orv_fuzz_relay: VIOLATION %s\n%s", report.violation.c_str(),
                     validator::formatPlan(plan).c_str());
        std::abort();
    }
    return 0;
}
