// Random plans: mostly streaming between two open endpoints, with stream control,
// settings, registrations and hostile arguments mixed in, and host actions nested in
// the module's callbacks and its calls of the script services. Every value stays within
// what the byte form carries.
// Operations are built as braced lists, whose values are drawn in the order written, so
// that a seed makes the same plan whichever compiler built the validator.
#include <cstdint>

#include "tools/validator/validator.h"

namespace validator {

namespace {

// A SplitMix64 generator: its one word of state moves by a fixed step and is mixed into each
// result. A draw depends only on the seed and the number of draws before it, so adding, removing
// or reordering a draw changes the rest of the plans that reach it.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0, since it divides. The result lies in 0 to n - 1.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // Takes one draw whatever the percentage; 0 never holds and 100 always does.
    bool chance(uint32_t percent) { return below(100) < percent; }
    // A value listed twice is drawn twice as often, which is how the tables below weight their
    // values.
    template <class T, size_t N>
    T pick(const T (&values)[N]) {
        return values[below(N)];
    }

private:
    uint64_t state_;
};

// How a seed's buffers are sized.
enum class Sizing { Equal, Uneven, Wide, Tiny };

// Builds one seed's plan. What the constructor draws holds for the whole plan, while rxRunning_
// follows the receive endpoint from step to step.
class Generator {
public:
    // The seed's remainder by 4 picks the sizing, so four seeds in a row cover all four. equal_ is
    // read only under Equal and rxLarger_ only under Uneven, but both are drawn for every seed.
    // nestedPercent_ ends up between 4 and 19.
    explicit Generator(uint64_t seed) : random_(seed) {
        sizing_ = static_cast<Sizing>(seed % 4);
        static const uint32_t kEqual[] = {4, 64, 384, 512, 1024, 2, 3};
        equal_ = random_.pick(kEqual);
        rxLarger_ = random_.chance(50);
        nestedPercent_ = 4 + random_.below(16);
    }

    // Seven fixed steps come first: the script services, both endpoints, both Opens and both
    // Starts. The random steps then begin with a stream already set up.
    Plan plan(uint64_t seed, size_t steps) {
        Plan plan;
        // The mask keeps the value to 16 bits: seed 1 gives 2654435761 & 0xFFFF, which is 31153.
        plan.contentSeed = (seed * 2654435761u) & 0xFFFF;
        plan.unloadHeld = seed % 2 == 1;
        const auto add = [&](Op op) { plan.steps.push_back(Step{op, {}}); };
        add(Op{OpKind::RegisterScript, Side::Rx, kServicesA,
               random_.chance(80) ? kAnswerHandle : randomAnswer()});
        add(Op{OpKind::RegisterEndpoint, Side::Rx, kHostRxA});
        add(Op{OpKind::RegisterEndpoint, Side::Rx, kHostTxA});
        // One count serves both Opens. When it is not 0, the model refuses a later Open with
        // another non-zero count for as long as both endpoints keep it.
        const int32_t channels = random_.chance(75) ? 4 : randomChannels();
        add(Op{OpKind::Open, Side::Rx, channels});
        add(Op{OpKind::Open, Side::Tx, channels, static_cast<int32_t>(random_.below(4))});
        add(Op{OpKind::Start, Side::Rx});
        add(Op{OpKind::Start, Side::Tx});
        rxRunning_ = true;
        while (plan.steps.size() < steps) {
            // The main operation is drawn first, since the script triggers added below depend on
            // its kind.
            Step step{mainOp(), {}};
            // Adds one to three actions. The step may get one or two script triggers as well, so
            // it carries five at most.
            if (random_.chance(nestedPercent_)) {
                const uint32_t count = 1 + random_.below(3);
                for (uint32_t i = 0; i < count; ++i) {
                    step.nested.push_back(Trigger{1 + random_.below(6), nestedOp()});
                }
            }
            if (random_.chance(callsScript(step.op) ? 45 : 2)) {
                const uint32_t count = 1 + random_.below(2);
                for (uint32_t i = 0; i < count; ++i) step.nested.push_back(scriptTrigger(step.op));
            }
            plan.steps.push_back(step);
        }
        // Cuts the fixed opening when fewer than seven steps are wanted: 3 leaves just the
        // registrations. Otherwise the size is already right.
        plan.steps.resize(steps);
        return plan;
    }

private:
    Side side() { return random_.chance(50) ? Side::Rx : Side::Tx; }

    int32_t randomAnswer() { return static_cast<int32_t>(random_.below(kLookupAnswers)); }

    // Results stay within -128 to 127, a signed byte, from the table as from the free draw.
    int32_t randomChannels() {
        static const int32_t kChannels[] = {0, 1, 2, 4, 4, 6, 8, -1, 127, -128};
        return random_.chance(85) ? random_.pick(kChannels)
                                  : static_cast<int32_t>(static_cast<int8_t>(random_.below(256)));
    }

    // Three in four are 0 to 3, which the model accepts. The model refuses every value in the
    // table, -1 because it is compared unsigned.
    int32_t randomLatency() {
        if (random_.chance(75)) return static_cast<int32_t>(random_.below(4));
        static const int32_t kLatencies[] = {4, 5, -1, 254, 100};
        return random_.pick(kLatencies);
    }

    // A case that breaks goes on to the general draw at the end. Tiny never gets there: apart from
    // the few zero lengths it stays within 1 to 9 bytes.
    uint32_t length(Side forSide) {
        if (random_.chance(3)) return 0;
        switch (sizing_) {
            case Sizing::Equal:
                if (random_.chance(90)) return equal_;
                break;
            case Sizing::Uneven:
                // With rxLarger_ set, receive blocks have 512 bytes and transmit blocks 384,
                // otherwise the other way round. Blocks then end inside one another and have to be
                // relayed in pieces.
                if (random_.chance(90)) return (forSide == Side::Rx) == rxLarger_ ? 512 : 384;
                break;
            case Sizing::Tiny: return 1 + random_.below(9);
            case Sizing::Wide: break;
        }
        if (random_.chance(40)) return 4 * (1 + random_.below(256));
        // The upper bound is itself a random power of two from 1 to 4096, which favours short
        // blocks: a shift of 3 gives 1 to 8 bytes.
        return 1 + random_.below(1u << random_.below(13));
    }

    Op putBlock(Side forSide) {
        Op result{OpKind::PutBlock, forSide};
        result.pick = random_.below(256);
        result.length = length(forSide);
        result.null = random_.chance(3);
        return result;
    }

    // Half the draws return 100 outright, a quarter come from the table and a quarter are spread
    // over 0 to 150.
    Op volume() {
        if (random_.chance(50)) return Op{OpKind::SetVolume, Side::Rx, 100};
        static const int32_t kVolumes[] = {0, 50, 150, 151, -1, 29, 99, 101, 1000, -32768};
        const int32_t value =
            random_.chance(50) ? random_.pick(kVolumes) : static_cast<int32_t>(random_.below(151));
        return Op{OpKind::SetVolume, Side::Rx, value};
    }

    Op mute() {
        static const int32_t kMute[] = {0, 0, 1, 1, 2, -1};
        static const int32_t kChannel[] = {0, 1, 2, 2, 3, -1, 127};
        return Op{OpKind::Mute, Side::Rx, random_.pick(kMute), random_.pick(kChannel)};
    }

    Op registration() {
        if (random_.chance(50)) {
            static const int32_t kServices[] = {kServicesA, kServicesA, kServicesB, kServicesNull};
            return Op{OpKind::RegisterScript, Side::Rx, random_.pick(kServices),
                      random_.chance(60) ? kAnswerHandle : randomAnswer()};
        }
        return Op{OpKind::RegisterEndpoint, Side::Rx,
                  static_cast<int32_t>(random_.below(kHostObjects))};
    }

    // rxRunning_ is updated when the operation is drawn, not when it runs. Of the receive
    // operations here, only Start sets it.
    Op control(Side forSide) {
        switch (random_.below(5)) {
            case 0: {
                const Side opened = forSide;
                if (opened == Side::Rx) rxRunning_ = false;
                return Op{OpKind::Open, opened, random_.chance(70) ? 4 : randomChannels(),
                          randomLatency()};
            }
            case 1:
                if (forSide == Side::Rx) rxRunning_ = true;
                return Op{OpKind::Start, forSide};
            case 2:
                if (forSide == Side::Rx) rxRunning_ = false;
                return Op{OpKind::Stop, forSide};
            case 3:
                if (forSide == Side::Rx) rxRunning_ = false;
                return Op{OpKind::Close, forSide};
            default:
                if (forSide == Side::Rx) rxRunning_ = false;
                return Op{OpKind::Shutdown, forSide};
        }
    }

    Op mainOp() {
        // A stopped receive endpoint gives new blocks straight back, so one draw in ten then goes
        // to starting or opening it.
        if (!rxRunning_ && random_.chance(10)) {
            rxRunning_ = true;
            return random_.chance(30) ? Op{OpKind::Open, Side::Rx, 4} : Op{OpKind::Start, Side::Rx};
        }
        // The limits are cumulative: 66 percent of the rolls are blocks, 15 percent stream control
        // and 6 percent registrations. A new case takes its share from its neighbours, and the
        // last return takes what is left.
        const uint32_t roll = random_.below(1000);
        if (roll < 330) return putBlock(Side::Rx);
        if (roll < 660) return putBlock(Side::Tx);
        if (roll < 710) return volume();
        if (roll < 750) return mute();
        if (roll < 900) return control(side());
        if (roll < 960) return registration();
        if (roll < 975) return Op{OpKind::GetVersion, side()};
        // Subtracting 1 gives -1 to 2: the kinds 0 and 1, and a wrong value on either side of
        // them.
        if (roll < 990)
            return Op{OpKind::CheckKind, side(), static_cast<int32_t>(random_.below(4)) - 1};
        return Op{OpKind::Reserved, side(), static_cast<int32_t>(random_.below(256))};
    }

    Op nestedOp() {
        const uint32_t roll = random_.below(100);
        if (roll < 25) {
            // The length is drawn for either side, so it may differ from the one the buffer had
            // before.
            Op result{OpKind::RePut, Side::Rx};
            result.length = length(side());
            return result;
        }
        if (roll < 55) return putBlock(side());
        if (roll < 67) return Op{OpKind::Close, side()};
        if (roll < 75) return Op{OpKind::Stop, side()};
        if (roll < 80) return Op{OpKind::Open, side(), 4, randomLatency()};
        // Receive only, since Start of the transmit endpoint changes nothing in the model.
        if (roll < 84) return Op{OpKind::Start, Side::Rx};
        if (roll < 88) return mute();
        if (roll < 92) return volume();
        if (roll < 95) return Op{OpKind::Shutdown, side()};
        return registration();
    }

    // Whether the operation itself calls the script services: a lookup, a release or a line.
    static bool callsScript(const Op& main) {
        // In the model a registration looks up the callback, a refused Open writes a line and the
        // transmit Shutdown releases the bound handle, while the receive Shutdown calls nothing.
        return main.kind == OpKind::RegisterScript || main.kind == OpKind::Open ||
               (main.kind == OpKind::Shutdown && main.side == Side::Tx);
    }

    // A host action from inside a call of the script services, where the operation makes
    // such a call most likely.
    Trigger scriptTrigger(const Op& main) {
        TriggerPoint point;
        const uint32_t roll = random_.below(100);
        if (main.kind == OpKind::RegisterScript) {
            point = roll < 50   ? TriggerPoint::Lookup
                    : roll < 80 ? TriggerPoint::Release
                                : TriggerPoint::Message;
        } else if (main.kind == OpKind::Shutdown) {
            point = roll < 80 ? TriggerPoint::Release : TriggerPoint::Lookup;
        } else if (main.kind == OpKind::Open) {
            point = roll < 80 ? TriggerPoint::Message : TriggerPoint::Lookup;
        } else {
            // Lookup, Release or Message, whichever the operation makes.
            point = static_cast<TriggerPoint>(1 + random_.below(3));
        }
        // Three in four act on the first call. A second or third call at a point can come about
        // when a nested action registers or opens again.
        const uint32_t at = random_.chance(75) ? 1 : 2 + random_.below(2);
        return Trigger{at, scriptNestedOp(), point};
    }

    Op scriptNestedOp() {
        const uint32_t roll = random_.below(100);
        // Registrations dominate: one nested in another takes over the binding, and the outer one
        // must then give up its handle.
        if (roll < 45) {
            static const int32_t kServices[] = {kServicesA, kServicesA, kServicesB, kServicesB,
                                                kServicesNull};
            return Op{OpKind::RegisterScript, Side::Rx, random_.pick(kServices),
                      random_.chance(65) ? kAnswerHandle : randomAnswer()};
        }
        if (roll < 54) return Op{OpKind::Shutdown, random_.chance(80) ? Side::Tx : Side::Rx};
        if (roll < 64)
            return Op{OpKind::Open, side(), random_.chance(50) ? 4 : randomChannels(),
                      randomLatency()};
        if (roll < 70) return Op{OpKind::Close, side()};
        if (roll < 75) return Op{OpKind::Stop, side()};
        if (roll < 83) return putBlock(side());
        if (roll < 88)
            return Op{OpKind::RegisterEndpoint, Side::Rx,
                      static_cast<int32_t>(random_.below(kHostObjects))};
        if (roll < 91) return Op{OpKind::Start, Side::Rx};
        if (roll < 96) return mute();
        return volume();
    }

    Random random_;
    Sizing sizing_;
    uint32_t equal_;
    bool rxLarger_;
    uint32_t nestedPercent_;
    // An estimate that only steers mainOp: it follows neither nested actions nor an Open that is
    // refused, which in the model leaves the endpoint running.
    bool rxRunning_ = false;
};

}  // namespace

// Plans of one seed share their beginning: the plan of 100 steps is the first half of the plan of
// 200, since the length affects no draw.
Plan generatePlan(uint64_t seed, size_t steps) { return Generator(seed).plan(seed, steps); }

}  // namespace validator
