// The validator's plan formats, its ledger of callback handles, its reuse of one loaded
// module, and the plans of faults it found, checked against the module itself.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "host/module_library.h"
#include "tools/validator/executor.h"
#include "tools/validator/explorer.h"
#include "tools/validator/plan_run.h"
#include "tools/validator/validator.h"

namespace {

using validator::Event;
using validator::OpKind;
using validator::Plan;
using validator::Side;

// Plans of faults the validator found, as it shrank them. Each must run clean.
struct FoundPlan {
    // Printed only when the plan fails, ahead of the violation, so the old fault can be told from
    // a new one.
    const char* fault;
    const char* text;
};

// The number after an @ word counts calls of that kind from 1. In the first plan, "@lookup1"
// registers A again while the module is still inside the first lookup of the outer registration.
// Spacing and line ends are part of the text parsePlan reads.
const FoundPlan kFoundPlans[] = {
    {"the same services registered from inside their lookup: the outer lookup's handle "
     "overwrote the inner binding's, which leaked",
     "plan contentSeed=31153 end=close\n"
     "script.Register services=A answer=handle\n"
     "  @lookup1 script.Register services=A answer=handle\n"},
    {"other services registered from inside a lookup: the outer lookup's handle was bound "
     "while the module held the other services, whose own handle leaked",
     "plan contentSeed=62306 end=close\n"
     "script.Register services=A answer=handle\n"
     "  @lookup1 script.Register services=B answer=handle\n"},
    {"the same services registered from inside their lookup and offering no callback: the "
     "outer lookup's handle stayed bound instead of being released at once",
     "plan contentSeed=31153 end=close\n"
     "script.Register services=A answer=handle\n"
     "  @lookup1 script.Register services=A answer=otherWithHandle\n"},
    {"the same services registered from inside the release of a repeated registration: "
     "the inner binding's handle was overwritten and leaked",
     "plan contentSeed=62306 end=close\n"
     "script.Register services=A answer=handle\n"
     "script.Register services=A answer=handle\n"
     "  @release1 script.Register services=A answer=handle\n"},
    {"other services, and then none, registered from inside the lookups of a binding that "
     "got no handle: the other services' handle was overwritten and leaked",
     "plan contentSeed=31153 end=close\n"
     "script.Register services=A answer=unterminated\n"
     "  @lookup2 script.Register services=null answer=handle\n"
     "  @lookup1 script.Register services=B answer=handle\n"},
    {"other services registered from inside the release of a Shutdown, and none from inside "
     "their lookup: the other services' handle was bound while the module held none",
     "plan contentSeed=24693 end=close\n"
     "host.Register host=txB\n"
     "script.Register services=A answer=handle\n"
     "tx.Shutdown\n"
     "  @release1 script.Register services=B answer=handle\n"
     "  @lookup1 script.Register services=null answer=handle\n"},
    {"other services registered from inside the release of a repeated registration: the "
     "outer registration went on to look up through services the module no longer held",
     "plan contentSeed=27923 end=close\n"
     "script.Register services=A answer=handle\n"
     "script.Register services=A answer=handle\n"
     "  @release1 script.Register services=B answer=handle\n"},
};

TEST(FoundPlans, RunClean) {
    for (const FoundPlan& found : kFoundPlans) {
        // runPlan loads the module for this plan alone and also runs the closing stages, so a
        // handle leaked by the steps is still looked for after the last of them.
        const validator::RunReport report = validator::runPlan(
            validator::parsePlan(found.text), standin::ModuleLibrary::defaultPath());
        // An EXPECT, so one fault that came back does not hide the others in the table.
        EXPECT_TRUE(report.ok) << found.fault << "\n" << report.violation;
    }
}

// A module stand-in that answers every call with 0 and makes into the host only the
// script services calls a case scripts for its registrations and transmit Shutdowns.
class ScriptedTarget final : public validator::Target {
public:
    using Act = std::function<void(ScriptedTarget&, OpKind kind, int32_t services, int32_t call)>;
    explicit ScriptedTarget(Act act) : act_(std::move(act)) {}

    // The host's calls the stand-in makes; a lookup gives the handle's number, or 0.
    int32_t lookup(int32_t services, bool givesHandle) {
        // The handle is numbered before the event goes out. A nested registration that runs inside
        // hostEvent therefore cannot take the number this lookup is about to return.
        Event event;
        event.type = Event::Type::Lookup;
        event.who = services;
        event.text = "OnMostStartTxStream";
        // Numbers run separately for each services value and start at 1, so A and B both have a
        // handle 1. The services value is used as an index into issued_, which has two entries, so
        // only a value of 0 or 1 may be given a handle.
        event.handle = givesHandle ? ++issued_[static_cast<size_t>(services)] : 0;
        // Copied out first, since the event is moved into the sink on the next line.
        const int32_t number = event.handle;
        sink_->hostEvent(std::move(event));
        return number;
    }
    // The services called and the services that issued the handle are passed separately, so a case
    // can return a handle to the wrong ones: release(B, A, 1) hands A's first handle to B.
    void release(int32_t through, int32_t issuer, int32_t number) {
        Event event;
        event.type = Event::Type::Release;
        event.who = through;
        event.value = issuer;
        event.handle = number;
        sink_->hostEvent(std::move(event));
    }
    void invoke(int32_t issuer, int32_t number) {
        Event event;
        event.type = Event::Type::Invoke;
        event.who = issuer;
        event.handle = number;
        sink_->hostEvent(std::move(event));
    }

    // The acts call through this pointer without a null check, so a sink has to be set before the
    // first registration or transmit Shutdown.
    void setSink(validator::HostSink* sink) override { sink_ = sink; }
    int32_t registerScript(int32_t services, int32_t) override {
        // The act runs before the registration returns, so its events reach the host as calls made
        // from inside the registration. The count is raised first, which makes the run's first
        // call number 1.
        act_(*this, OpKind::RegisterScript, services, ++calls_);
        return 0;
    }
    int32_t shutdown(Side side) override {
        // A receive Shutdown runs no act and takes no number, so the call numbers the cases test
        // count registrations and transmit Shutdowns alone. A Shutdown names no services, hence
        // kServicesNull.
        if (side == Side::Tx) act_(*this, OpKind::Shutdown, validator::kServicesNull, ++calls_);
        return 0;
    }
    int32_t registerEndpoint(int32_t) override { return 0; }
    int32_t getVersion(Side, int32_t& version) override {
        version = 102;
        return 0;
    }
    int32_t checkKind(Side side, int32_t kind) override {
        // The one answer that depends on its arguments: 0 for kind 0 on the receive side and kind
        // 1 on the transmit side, 11 for any other pairing.
        return kind == (side == Side::Rx ? 0 : 1) ? 0 : 11;
    }
    int32_t reserved(Side, uint32_t) override { return 0; }
    int32_t open(Side, int32_t, uint32_t) override { return 0; }
    int32_t close(Side) override { return 0; }
    int32_t start(Side) override { return 0; }
    int32_t stop(Side) override { return 0; }
    void prepare(int32_t, uint32_t, const uint8_t*) override {}
    int32_t putBlock(Side, int32_t, uint32_t) override { return 0; }
    void mute(int32_t, int32_t) override {}
    void setVolume(int32_t) override {}

private:
    Act act_;
    validator::HostSink* sink_ = nullptr;
    // The last handle number given out for each services value. It starts at zero with each
    // target, so a case can rely on its first handle being number 1.
    std::array<int32_t, 2> issued_{};
    int32_t calls_ = 0;
};

constexpr int32_t A = validator::kServicesA;
constexpr int32_t B = validator::kServicesB;

// What the ledger of callback handles lets pass and what it reports, whatever the model
// says: each case's module makes the script services calls of its registrations and
// Shutdowns (numbered over the run), and the run ends with a transmit Shutdown.
TEST(HandleLedger, ReportsEveryHandleNotReleasedOnceThroughItsServices) {
    struct Case {
        const char* name;
        const char* plan;
        // Called once for each numbered call. The lambdas capture nothing, so what they do depends
        // only on the kind, the services and the call number.
        ScriptedTarget::Act act;
        const char* reported;  // part of the violation, or "" for a clean run
    };
    // Makes two numbered calls in a run: the registration is 1 and the Shutdown that the loop
    // below adds is 2.
    const char* const registerA = "script.Register services=A answer=handle\n";
    const char* const registerAThenB =
        "script.Register services=A answer=handle\nscript.Register services=B answer=handle\n";
    const Case cases[] = {
        {"bound, then released through its services at the end", registerA,
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
             if (kind == OpKind::Shutdown) t.release(A, A, 1);
         },
         ""},
        {"given up with replaced services, the new handle released at the end", registerAThenB,
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
             // Only B's handle is released. A#1 was given up when B replaced A, and the run still
             // has to count as clean.
             if (kind == OpKind::Shutdown) t.release(B, B, 1);
         },
         ""},
        {"released twice", "script.Register services=A answer=handle\ntx.Shutdown\n",
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
             // Shutdown comes twice here, once in the plan and once after it, and both release
             // A#1. The second release is the one reported.
             if (kind == OpKind::Shutdown) t.release(A, A, 1);
         },
         "released twice"},
        {"released through other services", registerA,
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
             // A#1 is live and is released for the first time, so the wrong receiver is the only
             // thing left to report.
             if (kind == OpKind::Shutdown) t.release(B, A, 1);
         },
         "other than those that gave it out"},
        {"released into services replaced since", registerAThenB,
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
             // The release goes to the right issuer but too late: B replaced A one step before,
             // and A's handles went with it.
             if (kind == OpKind::Shutdown) t.release(A, A, 1);
         },
         "given up when services A were replaced"},
        {"a handle no services gave out", registerA,
         [](ScriptedTarget& t, OpKind kind, int32_t, int32_t) {
             // No lookup is ever made, so A#1 is a number the ledger has not seen.
             if (kind == OpKind::Shutdown) t.release(A, A, 1);
         },
         "no services gave it out"},
        {"invoked after its release", "script.Register services=A answer=handle\ntx.Shutdown\n",
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t call) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
             // Call 1 is the registration, 2 the plan's own Shutdown and 3 the one added after the
             // plan, so the handle is released at 2 and invoked at 3.
             if (call == 2) t.release(A, A, 1);
             if (call == 3) t.invoke(A, 1);
         },
         "not bound, it was released"},
        {"invoked after its services were replaced", registerAThenB,
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
             // The handle was not released, only given up, and the ledger has to tell the two
             // apart in its message.
             if (kind == OpKind::Shutdown) t.invoke(A, 1);
         },
         "given up with its services"},
        {"a repeated registration that releases nothing",
         "script.Register services=A answer=handle\n"
         "script.Register services=A answer=handle\n",
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             // The two registrations are given A#1 and A#2 and neither is released, although the
             // services were never replaced.
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
         },
         "at least one leaked"},
        {"bound, and not released by the last Shutdown", registerA,
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             if (kind == OpKind::RegisterScript) t.lookup(services, true);
         },
         "neither released nor given up"},
        {"given out while other services replaced its own, and kept",
         "script.Register services=A answer=handle\n  @lookup1 script.Register services=B "
         "answer=other\n",
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t) {
             // Only lookups through A give a handle. The plan registers B from inside A's lookup,
             // so this act is entered again for B before the outer lookup returns. A#1 then
             // arrives while B is already registered, and nothing releases it.
             if (kind == OpKind::RegisterScript) t.lookup(services, services == A);
         },
         "handle A#1 and holds services B: it leaked"},
        {"given out while other services replaced its own, and released at once",
         "script.Register services=A answer=handle\n  @lookup1 script.Register services=B "
         "answer=other\n",
         [](ScriptedTarget& t, OpKind kind, int32_t services, int32_t call) {
             if (kind == OpKind::RegisterScript && services == B) t.lookup(B, false);
             if (kind == OpKind::RegisterScript && services == A) {
                 // B's registration runs inside this call. When it returns, A has been replaced,
                 // and the release on the next line sends A#1 straight back through A, the
                 // services that issued it. That is clean, unlike a release of a handle that was
                 // bound before the replacement.
                 t.lookup(A, true);
                 t.release(A, A, 1);
             }
             (void)call;
         },
         ""},
    };
    for (const Case& c : cases) {
        // A new target for each case restarts the handle and call numbers that the acts are
        // written against.
        ScriptedTarget target(c.act);
        // The executor is used without a PlanRun around it, so no trace is compared with a model
        // and a failure can come only from the executor's own checks.
        validator::Executor host(target, 1, true);
        for (const validator::Step& step : validator::parsePlan(c.plan).steps) host.runStep(step);
        // Adds the last numbered call of the run, the one in which a correct module releases the
        // handle it still holds.
        host.shutdownScript();
        // Clean cases need a branch of their own: find("") matches at position 0 of any message,
        // so the search below would pass whatever was reported.
        if (*c.reported == '\0') {
            EXPECT_FALSE(host.failed()) << c.name << ": " << host.failure();
        } else {
            EXPECT_NE(host.failure().find(c.reported), std::string::npos)
                << c.name << ": reported \"" << host.failure() << "\"";
        }
    }
}

// Nested actions name the call they run from inside; a plain count is a ReturnBlock or
// Invoke, as in plans written before the script services' calls could be named, and a
// position byte below 8 in the byte form is one too.
TEST(PlanForms, NestedActionsNameTheirCall) {
    // Has one nested action for each trigger point and is written exactly as formatPlan prints it,
    // because the whole text is compared below.
    const char* const text =
        "plan contentSeed=2 end=close\n"
        "tx.Close\n"
        "  @3 rx.Stop\n"
        "  @lookup2 tx.Shutdown\n"
        "  @release1 script.Register services=B answer=reason\n"
        "  @message8 rx.Open channels=2 latency=4\n"
        "  @version1 rx.PutBlock pick=0 length=2\n"
        "  @kind2 host.Register host=rxB\n";
    const Plan plan = validator::parsePlan(text);
    ASSERT_EQ(plan.steps.size(), 1u);
    const std::vector<validator::Trigger>& nested = plan.steps[0].nested;
    // An ASSERT, since the lines below index the six entries.
    ASSERT_EQ(nested.size(), 6u);
    EXPECT_EQ(nested[0].point, validator::TriggerPoint::Callback);
    EXPECT_EQ(nested[1].point, validator::TriggerPoint::Lookup);
    EXPECT_EQ(nested[2].point, validator::TriggerPoint::Release);
    EXPECT_EQ(nested[3].point, validator::TriggerPoint::Message);
    // The number after the word ends up in at, here 8 from "@message8".
    EXPECT_EQ(nested[3].at, 8u);
    EXPECT_EQ(nested[4].point, validator::TriggerPoint::Version);
    EXPECT_EQ(nested[5].point, validator::TriggerPoint::Kind);
    // Comparing the whole text also checks the operations, their arguments and the order of the
    // nested actions, which the lines above do not look at.
    EXPECT_EQ(validator::formatPlan(plan), text);
    Plan fewer = plan;
    // Drops the plain "@3" action, leaving the five that name their call by a word.
    fewer.steps[0].nested.erase(fewer.steps[0].nested.begin());  // the byte form carries five
    const std::vector<uint8_t> bytes = validator::encodePlan(fewer);
    EXPECT_EQ(validator::formatPlan(validator::decodePlan(bytes.data(), bytes.size())),
              validator::formatPlan(fewer));

    // Seed 2, close at the end; tx.Close with one nested action at byte 2: rx.Stop.
    const uint8_t legacy[] = {2, 0, 0, 0x36, 0, 2, 0x08};
    // The text shows a position one higher than the byte: 2 in the bytes reads back as "@3".
    EXPECT_EQ(validator::formatPlan(validator::decodePlan(legacy, sizeof legacy)),
              "plan contentSeed=2 end=close\ntx.Close\n  @3 rx.Stop\n");
    // Three ways a position can be malformed: a word without its number, a word that is no trigger
    // point, and a number followed by another character.
    for (const char* bad : {"tx.Close\n  @lookup rx.Stop\n", "tx.Close\n  @invoke1 rx.Stop\n",
                            "tx.Close\n  @2x rx.Stop\n"}) {
        EXPECT_THROW(validator::parsePlan(bad), std::invalid_argument) << bad;
    }
}

TEST(PlanText, GeneratedPlansReadBackUnchanged) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const Plan plan = validator::generatePlan(seed, 400);
        const std::string text = validator::formatPlan(plan);
        // Plans are compared through their text, so a field that formatPlan does not print would
        // not be noticed here.
        EXPECT_EQ(validator::formatPlan(validator::parsePlan(text)), text) << "seed " << seed;
    }
}

TEST(PlanText, UnreadableLinesAreNamed) {
    // In order: an unknown operation, an argument that is not a number, a nested action with no
    // step before it to belong to, and services that do not exist.
    for (const char* text : {"rx.Fly\n", "tx.PutBlock pick=x\n", "  @1 rx.Close\n",
                             "script.Register services=C answer=handle\n"}) {
        try {
            validator::parsePlan(text);
            // Reached only when parsePlan returns instead of throwing. An exception of another
            // type is not caught below and fails the test as well.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            // The message has to quote the start of the offending line. Four characters are enough
            // to tell, for example "rx.F" for the first text.
            EXPECT_NE(std::string(e.what()).find(std::string(text).substr(0, 4)), std::string::npos)
                << e.what();
        }
    }
}

TEST(PlanBytes, GeneratedPlansDecodeToThemselves) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const Plan plan = validator::generatePlan(seed, 400);
        const std::vector<uint8_t> bytes = validator::encodePlan(plan);
        // Formatting both sides avoids comparing Plan fields one by one and shows the two plans as
        // readable text on a mismatch.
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
        // Needed for equal counts. PlanRun::finish closes the endpoints of a reused module in
        // every case, but skips that for a fresh one when unloadHeld is set, and the calls made
        // while closing would then be missing from the fresh run.
        plans.back().unloadHeld = false;
        fresh.push_back(validator::runPlan(plans.back(), standin::ModuleLibrary::defaultPath()));
        ASSERT_TRUE(fresh.back().ok) << fresh.back().violation;
    }
    validator::ReusedModule reused(standin::ModuleLibrary::defaultPath());
    for (size_t i = 0; i < plans.size(); ++i) {
        // Plan i runs after plans 0 to i-1 on the same loaded module, so anything reset leaves
        // behind has a chance to show in the later ones.
        const validator::RunReport again = reused.run(plans[i]);
        ASSERT_TRUE(again.ok) << again.violation;
        // The report holds totals, not the calls themselves. Their order and content were compared
        // with the model during the run, which is what ok stands for.
        EXPECT_EQ(again.callbacks, fresh[i].callbacks) << "seed " << i + 1;
        EXPECT_EQ(again.bytesSent, fresh[i].bytesSent) << "seed " << i + 1;
    }
}

TEST(ReusedModule, AnyBytesMakeARunnablePlan) {
    validator::ReusedModule reused(standin::ModuleLibrary::defaultPath());
    uint64_t state = 99;
    for (int input = 0; input < 200; ++input) {
        // Lengths run from 64 to 263 bytes over the 200 inputs.
        std::vector<uint8_t> bytes(64 + input % 300);
        for (uint8_t& b : bytes) {
            // A fixed starting value makes each test run use the same inputs, and the state
            // carries over from one input to the next so that they differ. The multiplication
            // wraps, which is well defined for unsigned types.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Takes the top byte, because the low bits of a generator of this form repeat after
            // short periods.
            b = static_cast<uint8_t>(state >> 56);
        }
        const validator::RunReport report =
            reused.run(validator::decodePlan(bytes.data(), bytes.size()));
        ASSERT_TRUE(report.ok) << report.violation;
    }
}

// The state words of the plan's steps run on a module loaded afresh.
std::vector<uint32_t> stateAfter(validator::ModuleTarget& module, const char* text) {
    // Lets one ModuleTarget serve many calls without the steps of an earlier text reaching this
    // one.
    module.reload();
    validator::PlanRun run(module, 1, false, "OrvaneRx2Tx");
    const Plan plan = validator::parsePlan(text);
    // An EXPECT, so the words are still collected after a failed step and the caller's comparison
    // goes on.
    for (size_t i = 0; i < plan.steps.size(); ++i) EXPECT_TRUE(run.step(plan.steps[i], i)) << text;
    std::vector<uint32_t> words;
    // Taken before any closing stage. After finish the endpoints would be closed, and many
    // differences between the plans would be gone.
    run.appendState(words);
    return words;
}

// States are equal when the model's state and what the host has with the module are,
// whatever order independent steps came in and however many handles were given out on the
// way; they differ in a setting, a buffer's length, a bound handle or a host object.
TEST(Exploration, StatesAreEqualExactlyWhenModelAndHostAgree) {
    struct Case {
        const char* first;
        const char* second;
        bool equal;
    };
    // Ends in "length=" so that the two texts built from it differ in the block's length and
    // nothing else.
    const char* const queued = "host.Register host=rxA\nrx.Start\nrx.PutBlock pick=0 length=";
    const std::string two = std::string(queued) + "2\n";
    const std::string three = std::string(queued) + "3\n";
    // The two equal volumes show that 151 has to end where 100 does, while 50 and 0 must stay
    // apart. In the pair with a repeated registration the bound handle has another number, which
    // must not count as a difference.
    const Case cases[] = {
        {"script.SetVolume volume=50\nhost.Register host=rxA\n",
         "host.Register host=rxA\nscript.SetVolume volume=50\n", true},
        {"script.Register services=A answer=handle\n",
         "script.Register services=A answer=handle\n"
         "script.Register services=A answer=handle\n",
         true},
        {"script.SetVolume volume=100\n", "script.SetVolume volume=151\n", true},
        {"script.SetVolume volume=50\n", "script.SetVolume volume=0\n", false},
        {two.c_str(), three.c_str(), false},
        {"script.Register services=A answer=handle\n", "script.Register services=A answer=other\n",
         false},
        {"host.Register host=rxA\n", "host.Register host=rxB\n", false},
    };
    validator::ModuleTarget module(standin::ModuleLibrary::defaultPath());
    for (const Case& c : cases) {
        // Both texts run on the same ModuleTarget one after the other, in either order, since
        // stateAfter reloads it each time.
        EXPECT_EQ(stateAfter(module, c.first) == stateAfter(module, c.second), c.equal)
            << c.first << "against\n"
            << c.second;
    }
}

// The exploration runs a step with a nested action only when the call it waits for comes
// in the plain step; otherwise the step must do exactly what the plain step does. (On a
// reset module, which loads the module once, so that Windows runs out of nothing.)
TEST(Exploration, ANestedActionWhoseCallNeverComesChangesNothing) {
    const std::vector<validator::Step> alphabet = validator::explorationAlphabet();
    validator::ModuleTarget module(standin::ModuleLibrary::defaultPath());
    struct Outcome {
        std::vector<uint32_t> state;
        validator::RunReport report;
        uint32_t calls = 0;  // at the nested action's trigger point
    };
    // Starting points from which the whole alphabet is tried: nothing done yet, the receiver
    // started, and services bound with blocks put on both sides.
    const char* const states[] = {
        "",
        "rx.Start\n",
        ("script.Register services=A answer=handle\nrx.Start\nrx.PutBlock pick=0 length=9\n"
         "tx.PutBlock pick=0 length=1\n"),
    };
    // Counts the pairs really compared, so that the check at the end can catch a loop that skipped
    // them all.
    size_t compared = 0;
    for (const char* state : states) {
        const Plan prefix = validator::parsePlan(state);
        // Runs the prefix and then the one step on a reset module. The point is passed in because
        // the plain step has no nested action to take it from.
        const auto run = [&](const validator::Step& step, validator::TriggerPoint point) {
            module.reset();
            validator::PlanRun planRun(module, 1, true, "OrvaneRx2Tx");
            // The results can be ignored here: a violation sets ok to false in the report, no
            // later step sets it back, and the caller checks it.
            for (size_t i = 0; i < prefix.steps.size(); ++i) planRun.step(prefix.steps[i], i);
            planRun.step(step, prefix.steps.size());
            Outcome outcome;
            planRun.appendState(outcome.state);
            outcome.report = planRun.report();
            // Read after the last step, so that it counts the calls of the step under test and not
            // those of the prefix.
            outcome.calls = planRun.host().callsInStep(point);
            return outcome;
        };
        for (const validator::Step& step : alphabet) {
            if (step.nested.empty()) continue;
            const validator::Trigger& nested = step.nested[0];
            // The same operation without its nested action, measured at the point where that
            // action would have run.
            const Outcome plain = run(validator::Step{step.op, {}}, nested.point);
            // Positions count from 1. With at = 2 and one such call in the plain step, the action
            // never runs and the pair is compared; with two calls it would run, and a difference
            // would be legitimate.
            if (plain.calls >= nested.at) continue;
            const Outcome withNested = run(step, nested.point);
            ++compared;
            const std::string what = validator::formatOp(step.op) + " after\n" + state;
            EXPECT_TRUE(plain.report.ok && withNested.report.ok) << what;
            EXPECT_EQ(withNested.state, plain.state) << what;
            EXPECT_EQ(withNested.report.operations, plain.report.operations) << what;
            EXPECT_EQ(withNested.report.callbacks + withNested.report.scriptCalls,
                      plain.report.callbacks + plain.report.scriptCalls)
                << what;
        }
    }
    // Without this the test would pass even if no step got past the two skips above.
    EXPECT_GT(compared, 100u);
}

// Processes that share the table of states find the same states level by level as one
// process does (natively; one process explores under Windows).
TEST(Exploration, ProcessesFindTheStatesOneProcessFinds) {
    validator::ExploreOptions options;
    options.modulePath = standin::ModuleLibrary::defaultPath();
    // Depth 3 yields four levels, since the level before any step counts as depth 0.
    options.depth = 3;
    options.maxStates = 1 << 16;
    std::vector<validator::ExploreLevel> levels[2];
    for (unsigned workers : {1u, 3u}) {
        options.workers = workers;
        const validator::ExploreReport report =
            validator::explore(options, [](const validator::ExploreLevel&) {});
        ASSERT_FALSE(report.violated) << report.violation << validator::formatPlan(report.plan);
        // Slot 0 holds the result of one worker and slot 1 that of three.
        levels[workers == 1 ? 0 : 1] = report.levels;
    }
    ASSERT_EQ(levels[0].size(), 4u);
    for (size_t d = 0; d < levels[0].size(); ++d) {
        EXPECT_EQ(levels[0][d].states, levels[1][d].states) << "depth " << d;
        // Compared only as a sum: how the plans divide between the two counters may vary with the
        // number of workers, but not their total.
        EXPECT_EQ(levels[0][d].plans + levels[0][d].equalPlans,
                  levels[1][d].plans + levels[1][d].equalPlans)
            << "depth " << d;
    }
}

}  // namespace
