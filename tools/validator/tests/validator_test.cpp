// The validator's plan formats and its reuse of one loaded module, checked against the
// module itself.
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/module_library.h"
#include "tools/validator/validator.h"

namespace {

using validator::Plan;

TEST(PlanText, GeneratedPlansReadBackUnchanged) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const Plan plan = validator::generatePlan(seed, 400);
        const std::string text = validator::formatPlan(plan);
        EXPECT_EQ(validator::formatPlan(validator::parsePlan(text)), text) << "seed " << seed;
    }
}

TEST(PlanText, UnreadableLinesAreNamed) {
    for (const char* text : {"rx.Fly\n", "tx.PutBlock pick=x\n", "  @1 rx.Close\n",
                             "script.Register services=C answer=handle\n"}) {
        try {
            validator::parsePlan(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(text).substr(0, 4)), std::string::npos)
                << e.what();
        }
    }
}

TEST(PlanBytes, GeneratedPlansDecodeToThemselves) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const Plan plan = validator::generatePlan(seed, 400);
        const std::vector<uint8_t> bytes = validator::encodePlan(plan);
        EXPECT_EQ(validator::formatPlan(validator::decodePlan(bytes.data(), bytes.size())),
                  validator::formatPlan(plan))
            << "seed " << seed;
    }
}

// A module reset between plans must behave as a freshly loaded one: the same plans give
// the same calls into the host, whatever ran before. The fresh runs come first, since a
// module that stays loaded is shared by every load of its file.
TEST(ReusedModule, BehavesAsAFreshLoad) {
    std::vector<Plan> plans;
    std::vector<validator::RunReport> fresh;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        plans.push_back(validator::generatePlan(seed, 3000));
        plans.back().unloadHeld = false;
        fresh.push_back(validator::runPlan(plans.back(), standin::ModuleLibrary::defaultPath()));
        ASSERT_TRUE(fresh.back().ok) << fresh.back().violation;
    }
    validator::ReusedModule reused(standin::ModuleLibrary::defaultPath());
    for (size_t i = 0; i < plans.size(); ++i) {
        const validator::RunReport again = reused.run(plans[i]);
        ASSERT_TRUE(again.ok) << again.violation;
        EXPECT_EQ(again.callbacks, fresh[i].callbacks) << "seed " << i + 1;
        EXPECT_EQ(again.bytesSent, fresh[i].bytesSent) << "seed " << i + 1;
    }
}

TEST(ReusedModule, AnyBytesMakeARunnablePlan) {
    validator::ReusedModule reused(standin::ModuleLibrary::defaultPath());
    uint64_t state = 99;
    for (int input = 0; input < 200; ++input) {
        std::vector<uint8_t> bytes(64 + input % 300);
        for (uint8_t& b : bytes) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<uint8_t>(state >> 56);
        }
        const validator::RunReport report = reused.run(validator::decodePlan(bytes.data(), bytes.size()));
        ASSERT_TRUE(report.ok) << report.violation;
    }
}

}  // namespace
