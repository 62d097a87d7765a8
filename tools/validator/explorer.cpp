#include "tools/validator/explorer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "tools/validator/plan_run.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace validator {

namespace {

Op op(OpKind kind, Side side = Side::Rx, int32_t a = 0, int32_t b = 0) {
    Op result;
    result.kind = kind;
    result.side = side;
    result.a = a;
    result.b = b;
    return result;
}

Op put(Side side, uint32_t length, bool null = false) {
    Op result = op(OpKind::PutBlock, side);
    result.length = length;
    result.null = null;
    return result;
}

Op rePut(uint32_t length) {
    Op result = op(OpKind::RePut);
    result.length = length;
    return result;
}

Op registerScript(int32_t services, int32_t answer) {
    return op(OpKind::RegisterScript, Side::Rx, services, answer);
}

// Lengths of blocks and buffers: none, 1 to 5 (a frame is 4 bytes on the four-channel
// stream), and 9, two frames and a byte, which pieces of 1 to 5 bytes split inside a frame
// and inside a sample.
constexpr uint32_t kLengths[] = {0, 1, 2, 3, 4, 5, 9};
// The length of blocks and buffers in steps that carry a nested action, and of the blocks
// and buffers nested actions hand in: one sample, half a frame.
constexpr uint32_t kNestedLength = 2;
constexpr uint32_t kLatencyAllBits = 0xFFFFFFFFu;

}  // namespace

std::vector<Step> explorationAlphabet() {
    std::vector<Op> plain;
    for (int32_t answer = 0; answer < kLookupAnswers; ++answer) {
        plain.push_back(registerScript(kServicesA, answer));
    }
    plain.push_back(registerScript(kServicesB, kAnswerHandle));
    plain.push_back(registerScript(kServicesB, kAnswerOther));
    plain.push_back(registerScript(kServicesNull, kAnswerHandle));
    for (int32_t host = 0; host < kHostObjects; ++host) {
        plain.push_back(op(OpKind::RegisterEndpoint, Side::Rx, host));
    }
    for (Side side : {Side::Rx, Side::Tx}) {
        plain.push_back(op(OpKind::GetVersion, side));
        for (int32_t kind : {0, 1, -1}) plain.push_back(op(OpKind::CheckKind, side, kind));
        plain.push_back(op(OpKind::Reserved, side, 255));
    }
    for (int32_t channels : {4, 2, 0}) plain.push_back(op(OpKind::Open, Side::Rx, channels, 0));
    plain.push_back(op(OpKind::Open, Side::Tx, 4, 3));
    plain.push_back(op(OpKind::Open, Side::Tx, 2, 0));
    plain.push_back(op(OpKind::Open, Side::Tx, 0, 0));
    plain.push_back(op(OpKind::Open, Side::Tx, 4, 4));
    plain.push_back(op(OpKind::Open, Side::Tx, 4, static_cast<int32_t>(kLatencyAllBits)));
    for (Side side : {Side::Rx, Side::Tx}) {
        for (OpKind kind : {OpKind::Close, OpKind::Start, OpKind::Stop, OpKind::Shutdown}) {
            plain.push_back(op(kind, side));
        }
        for (uint32_t length : kLengths) plain.push_back(put(side, length));
        plain.push_back(put(side, 4, true));
    }
    for (const auto& mute : {std::pair<int32_t, int32_t>{1, 0}, {1, 1}, {1, 2}, {0, 2}, {1, 3}}) {
        plain.push_back(op(OpKind::Mute, Side::Rx, mute.first, mute.second));
    }
    for (int32_t volume : {0, 50, 100, 150, 151}) {
        plain.push_back(op(OpKind::SetVolume, Side::Rx, volume));
    }

    std::vector<Step> alphabet;
    for (const Op& main : plain) alphabet.push_back(Step{main, {}});
    const auto nest = [&](const std::vector<Op>& mains, TriggerPoint point,
                          std::initializer_list<uint32_t> ats, const std::vector<Op>& actions) {
        for (const Op& main : mains) {
            for (uint32_t at : ats) {
                for (const Op& action : actions) {
                    alphabet.push_back(Step{main, {Trigger{at, action, point}}});
                }
            }
        }
    };
    const Op rxPut = put(Side::Rx, kNestedLength);
    const Op txPut = put(Side::Tx, kNestedLength);
    // Inside the first ReturnBlock of a relay, a flush or a Close.
    nest({rxPut, txPut, op(OpKind::Close, Side::Rx), op(OpKind::Close, Side::Tx),
          op(OpKind::Stop, Side::Tx)},
         TriggerPoint::Callback, {1},
         {rePut(kNestedLength), rxPut, txPut, op(OpKind::Close, Side::Rx),
          op(OpKind::Close, Side::Tx), op(OpKind::Stop, Side::Rx), op(OpKind::Stop, Side::Tx),
          op(OpKind::Open, Side::Tx, 4, 0), op(OpKind::Start, Side::Rx),
          op(OpKind::Shutdown, Side::Tx), op(OpKind::SetVolume, Side::Rx, 50),
          op(OpKind::Mute, Side::Rx, 1, 2), registerScript(kServicesA, kAnswerHandle)});
    // Inside the script callback, which follows the three buffers handed over when streaming
    // starts, behind the receive block used up first or not.
    nest({rxPut, txPut}, TriggerPoint::Callback, {4, 5},
         {registerScript(kServicesA, kAnswerHandle), op(OpKind::Shutdown, Side::Tx),
          op(OpKind::Stop, Side::Tx), op(OpKind::Close, Side::Tx), rxPut});
    nest({registerScript(kServicesA, kAnswerHandle), registerScript(kServicesA, kAnswerReason),
          registerScript(kServicesB, kAnswerHandle)},
         TriggerPoint::Lookup, {1},
         {registerScript(kServicesA, kAnswerHandle),
          registerScript(kServicesA, kAnswerOtherWithHandle),
          registerScript(kServicesB, kAnswerHandle), registerScript(kServicesB, kAnswerOther),
          registerScript(kServicesNull, kAnswerHandle), op(OpKind::Shutdown, Side::Tx),
          op(OpKind::Open, Side::Tx, 4, 4), rxPut});
    nest({registerScript(kServicesA, kAnswerHandle), op(OpKind::Shutdown, Side::Tx)},
         TriggerPoint::Release, {1},
         {registerScript(kServicesA, kAnswerHandle), registerScript(kServicesA, kAnswerOther),
          registerScript(kServicesB, kAnswerHandle), registerScript(kServicesNull, kAnswerHandle),
          op(OpKind::Shutdown, Side::Tx), rxPut});
    nest({op(OpKind::Open, Side::Tx, 4, 4), op(OpKind::Open, Side::Rx, 2, 0),
          registerScript(kServicesA, kAnswerReason)},
         TriggerPoint::Message, {1},
         {registerScript(kServicesA, kAnswerHandle), registerScript(kServicesB, kAnswerHandle),
          registerScript(kServicesNull, kAnswerHandle), op(OpKind::Open, Side::Tx, 4, 0),
          op(OpKind::Close, Side::Tx), op(OpKind::Shutdown, Side::Tx), rxPut});
    // Inside the host endpoint's GetVersion and GetKind while the module registers it: the
    // second host object of each kind, so that the states reached lie beyond the scope.
    const Op registerRx = op(OpKind::RegisterEndpoint, Side::Rx, kHostRxB);
    const Op registerTx = op(OpKind::RegisterEndpoint, Side::Rx, kHostTxB);
    nest({registerRx, registerTx}, TriggerPoint::Version, {1},
         {rxPut, txPut, op(OpKind::RegisterEndpoint, Side::Rx, kHostRxA)});
    nest({registerRx, registerTx}, TriggerPoint::Kind, {1}, {rxPut});
    return alphabet;
}

namespace {

using Clock = std::chrono::steady_clock;

// The scope beyond the depth: states in which the module holds more than this many
// receive or transmit buffers are checked, with their ends, but not explored further; so
// are states in which a second host object of a kind is registered (rxB, or silentKind as
// a receive host, or txB), which the module must serve exactly as the first.
constexpr size_t kMaxHeldRx = 2;
constexpr size_t kMaxHeldTx = 3;

#if defined(_WIN32)
// A module loaded afresh for every plan would soon run out of the process's thread-local
// storage slots under Windows, where its runtime takes one at each load and keeps it.
constexpr bool kOnlyReset = true;
#else
constexpr bool kOnlyReset = false;
#endif

constexpr size_t kViolationText = 8192;
// A plan that has not ended after this long counts as hung.
constexpr unsigned kHangSeconds = 60;
// Runs an exploring process starts before another takes over: the sanitizers' runtime keeps
// a few kilobytes at each load of the module and takes longer for each load it has seen.
constexpr uint64_t kRunsPerProcess = 20000;
// The exit status of an exploring process that failed for a reason of its own.
constexpr int kFailedProcess = 3;

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// 64 bits of the state's words; 0 is kept for empty slots. Two states of one fingerprint
// count as one: among 10 million states that happens with a chance of about 3 in a million.
uint64_t fingerprintOf(const std::vector<uint32_t>& words) {
    uint64_t h = mix(words.size() + 0x9E3779B97F4A7C15ull);
    for (uint32_t word : words) h = mix(h ^ (word + 0x632BE59BD9B4E019ull));
    return h == 0 ? 1 : h;
}

bool expands(const Executor& host) {
    const int32_t rx = host.hostOf(Side::Rx);
    const int32_t tx = host.hostOf(Side::Tx);
    return host.heldCount(Side::Rx) <= kMaxHeldRx && host.heldCount(Side::Tx) <= kMaxHeldTx &&
           rx != kHostRxB && rx != kHostSilentKind && tx != kHostTxB;
}

bool sided(const Op& op) { return op.kind >= OpKind::GetVersion && op.kind <= OpKind::PutBlock; }

// A state's place in the level before it: the state it was reached from and the step.
struct Node {
    uint32_t parent;
    uint16_t letter;
};

// A key names a plan: the plan's length plus one in the top byte, so that a key is never
// 0, then the index of the state it extends in the level before, then the step's letter.
constexpr int kLevelShift = 56;
constexpr int kParentShift = 16;

uint64_t keyOf(size_t length, uint32_t parent, uint16_t letter) {
    return (static_cast<uint64_t>(length + 1) << kLevelShift) |
           (static_cast<uint64_t>(parent) << kParentShift) | letter;
}

// A table slot: the state's fingerprint (0 while empty) and the smallest key of the plans
// of its level that reached it.
struct Slot {
    std::atomic<uint64_t> fingerprint;
    std::atomic<uint64_t> key;
};

constexpr uint64_t kExpands = uint64_t{1} << 63;

// What every process of an exploration shares: the states reached, in an open-addressing
// table of fingerprints, the states new at the level being built, the plan each process
// runs, and the violation of the smallest key.
struct Shared {
    std::atomic<uint64_t> plans;
    std::atomic<uint64_t> equalPlans;
    std::atomic<uint64_t> created;    // new states of the level being built
    std::atomic<uint32_t> nextState;  // the next state of the level to expand
    std::atomic<bool> stop;
    std::atomic<bool> full;
    std::atomic<uint64_t> running[kMaxExploreWorkers];  // the key of the plan each runs
    std::atomic<bool> unloading[kMaxExploreWorkers];    // and whether it ends by unloading
    std::atomic_flag violationLock;
    bool violated;
    bool violationUnloads;
    uint64_t violationKey;
    char violation[kViolationText];
};

class Memory {
public:
    explicit Memory(uint64_t maxStates) : maxStates_(maxStates) {
        while (capacity_ < 2 * maxStates) capacity_ <<= 1;
        const uint64_t bytes =
            sizeof(Shared) + capacity_ * sizeof(Slot) + maxStates * sizeof(uint64_t);
        const std::string noRoom = "no room for a table of " + std::to_string(maxStates) +
                                   " states (" + std::to_string(bytes >> 20) + " MiB)";
        if (maxStates > (uint64_t{1} << 40) || bytes > SIZE_MAX) throw std::runtime_error(noRoom);
        bytes_ = static_cast<size_t>(bytes);
#if defined(_WIN32)
        base_ = std::calloc(1, bytes_);
        if (base_ == nullptr) throw std::runtime_error(noRoom);
#else
        // Shared with the exploring processes; pages are taken as the table fills.
        base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base_ == MAP_FAILED) throw std::runtime_error(noRoom);
#endif
        shared = new (base_) Shared();
        shared->violationLock.clear();
        // Zero bytes are empty slots.
        slots_ = reinterpret_cast<Slot*>(static_cast<char*>(base_) + sizeof(Shared));
        created_ = reinterpret_cast<uint64_t*>(slots_ + capacity_);
    }
    ~Memory() {
#if defined(_WIN32)
        std::free(base_);
#else
        munmap(base_, bytes_);
#endif
    }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // Enters the state with `fingerprint` reached by the plan `key`; true when it is new,
    // false when the table had it (its key then lowered to `key` if within its level and
    // smaller) or is full. `expandsFurther`: the state lies within the scope.
    bool insert(uint64_t fingerprint, uint64_t key, bool expandsFurther) {
        for (uint64_t i = fingerprint & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
            Slot& slot = slots_[i];
            uint64_t seen = slot.fingerprint.load();
            if (seen == 0) {
                if (shared->created.load() >= maxStates_) {
                    shared->full = true;
                    shared->stop = true;
                    return false;
                }
                if (slot.fingerprint.compare_exchange_strong(seen, fingerprint)) {
                    slot.key.store(key);
                    created_[shared->created.fetch_add(1)] = i | (expandsFurther ? kExpands : 0);
                    return true;
                }
            }
            if (seen != fingerprint) continue;
            uint64_t current = 0;
            while ((current = slot.key.load()) == 0) {
            }
            if (current >> kLevelShift != key >> kLevelShift) return false;
            while (key < current && !slot.key.compare_exchange_weak(current, key)) {
            }
            return false;
        }
    }

    // The states new at the level just built that lie within the scope, in the order of
    // their keys; `states` gets how many are new.
    std::vector<Node> takeCreated(uint64_t& states) {
        states = shared->created.load();
        std::vector<uint64_t> keys;
        for (uint64_t i = 0; i < states; ++i) {
            if ((created_[i] & kExpands) == 0) continue;
            keys.push_back(slots_[created_[i] & ~kExpands].key.load());
        }
        std::sort(keys.begin(), keys.end());
        std::vector<Node> nodes(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            nodes[i].parent = static_cast<uint32_t>(keys[i] >> kParentShift);
            nodes[i].letter = static_cast<uint16_t>(keys[i]);
        }
        shared->created = 0;
        return nodes;
    }

    // Keeps the violation of the smallest key, and stops the exploration.
    void recordViolation(uint64_t key, bool unloads, const std::string& text) {
        while (shared->violationLock.test_and_set()) {
        }
        if (!shared->violated || key < shared->violationKey) {
            shared->violated = true;
            shared->violationKey = key;
            shared->violationUnloads = unloads;
            const size_t n = std::min(text.size(), kViolationText - 1);
            std::memcpy(shared->violation, text.data(), n);
            shared->violation[n] = '\0';
        }
        shared->violationLock.clear();
        shared->stop = true;
    }

    Shared* shared;

private:
    uint64_t maxStates_;
    uint64_t capacity_ = 1;
    size_t bytes_ = 0;
    void* base_ = nullptr;
    Slot* slots_ = nullptr;
    uint64_t* created_ = nullptr;
};

class Explorer {
public:
    explicit Explorer(const ExploreOptions& options)
        : options_(options),
          alphabet_(explorationAlphabet()),
          name_(moduleStem(options.modulePath)),
          reset_(explorationResets(options)),
          memory_(options.maxStates) {
        if (alphabet_.size() > 0xFFFF) throw std::logic_error("more steps than a key holds");
        // A step with a nested action runs as its plain step does until the nested action's
        // call comes: the plain step, which comes first, tells whether it comes.
        for (const Step& step : alphabet_) {
            int main = -1;
            for (size_t plain = 0; !step.nested.empty() && plain < alphabet_.size(); ++plain) {
                if (alphabet_[plain].nested.empty() &&
                    formatOp(alphabet_[plain].op) == formatOp(step.op)) {
                    main = static_cast<int>(plain);
                    break;
                }
            }
            if (!step.nested.empty() && main < 0) {
                throw std::logic_error("a nested step without its plain step");
            }
            mainOf_.push_back(main);
        }
        if (options.workers > kMaxExploreWorkers) {
            throw std::invalid_argument("more exploring processes than allowed");
        }
    }

    ExploreReport run(const std::function<void(const ExploreLevel&)>& onLevel);

private:
    // The steps of state `index` of level `depth`, after those of the root.
    std::vector<Step> pathOf(size_t depth, uint32_t index) const {
        std::vector<Step> steps(depth);
        for (size_t d = depth; d > 0; --d) {
            const Node& node = levels_[d][index];
            steps[d - 1] = alphabet_[node.letter];
            index = node.parent;
        }
        return steps;
    }

    // A run on the module as a plan starts: loaded afresh, or reset.
    std::unique_ptr<PlanRun> start() {
        ++runsHere_;
        if (reset_) {
            module_->reset();
        } else {
            module_->reload();
        }
        return std::make_unique<PlanRun>(*module_, options_.contentSeed, reset_, name_);
    }

    // The key of the plan that first reached state `index` of level `depth`.
    uint64_t keyOfState(size_t depth, uint32_t index) const {
        if (depth == 0) return keyOf(0, 0, 0);
        const Node& node = levels_[depth][index];
        return keyOf(depth, node.parent, node.letter);
    }

    // Runs the steps of a path from the root; false, with the violation recorded under
    // `key`, when a step shows one although the path ran clean before.
    bool replay(PlanRun& run, const std::vector<Step>& path, uint64_t key) {
        for (size_t i = 0; i < path.size(); ++i) {
            if (!run.step(path[i], rootSteps_.size() + i)) {
                memory_.recordViolation(
                    key, false,
                    "replaying a plan that ran clean before: " + run.report().violation);
                return false;
            }
        }
        return true;
    }

    // Notes the plan a process starts, in case the module takes the process down with it.
    void running(unsigned worker, uint64_t key, bool unloads) {
        memory_.shared->running[worker] = key;
        memory_.shared->unloading[worker] = unloads;
#if !defined(_WIN32)
        alarm(kHangSeconds);
#endif
    }

    void expandState(unsigned worker, size_t depth, uint32_t index);
    void expandLevel(size_t depth);

    const ExploreOptions& options_;
    const std::vector<Step> alphabet_;
    std::vector<int> mainOf_;  // for each step with a nested action, its plain step
    const std::string name_;
    const bool reset_;  // plans run on a module reset rather than loaded afresh
    Memory memory_;
    std::vector<std::vector<Node>> levels_;
    std::unique_ptr<ModuleTarget> module_;
    // The steps the root stands for in a plan: none for a freshly loaded module, the
    // registrations of rxA and txA for a reset one.
    std::vector<Step> rootSteps_;
    std::vector<uint32_t> words_;
    uint64_t runsHere_ = 0;  // runs this process has started
    bool failed_ = false;    // an exploring process failed for a reason of its own
};

void Explorer::expandState(unsigned worker, size_t depth, uint32_t index) {
    std::vector<Step> path = pathOf(depth, index);
    const uint64_t stateKey = keyOfState(depth, index);
    const size_t length = rootSteps_.size() + depth;
    // What the plain steps did from this state: their calls at each trigger point.
    std::vector<std::array<uint32_t, kTriggerPoints>> calls(alphabet_.size());
    std::array<bool, 2> known{};
    bool first = true;
    for (size_t letter = 0; letter < alphabet_.size() && !memory_.shared->stop; ++letter) {
        const Step& step = alphabet_[letter];
        const bool skipped = !first && sided(step.op) && !known[static_cast<int>(step.op.side)];
        const int main = mainOf_[letter];
        if (skipped || (main >= 0 && calls[main][static_cast<size_t>(step.nested[0].point)] <
                                         step.nested[0].at)) {
            ++memory_.shared->equalPlans;
            continue;
        }
        const uint64_t key = keyOf(depth + 1, index, static_cast<uint16_t>(letter));
        running(worker, key, false);
        ++memory_.shared->plans;
        const std::unique_ptr<PlanRun> run = start();
        if (!replay(*run, path, stateKey)) return;
        if (first) {
            known = {run->host().hostOf(Side::Rx) >= 0, run->host().hostOf(Side::Tx) >= 0};
            first = false;
        }
        if (!run->step(step, length)) {
            memory_.recordViolation(key, false, run->report().violation);
            return;
        }
        for (int point = 0; point < kTriggerPoints && main < 0; ++point) {
            calls[letter][static_cast<size_t>(point)] =
                run->host().callsInStep(static_cast<TriggerPoint>(point));
        }
        words_.clear();
        run->appendState(words_);
        if (!memory_.insert(fingerprintOf(words_), key, expands(run->host()))) continue;
        // A new state: the plan's ends from it, closing both endpoints and, on a module
        // loaded afresh, unloading it with what it holds.
        if (!run->finish(length + 1, false)) {
            memory_.recordViolation(key, false, run->report().violation);
            return;
        }
        if (reset_) continue;
        path.push_back(step);
        running(worker, key, true);
        const std::unique_ptr<PlanRun> unloading = start();
        if (replay(*unloading, path, key) && !unloading->finish(length + 1, true)) {
            memory_.recordViolation(key, true, unloading->report().violation);
        }
        path.pop_back();
    }
}

#if defined(_WIN32)

void Explorer::expandLevel(size_t depth) {
    for (uint32_t i = 0; i < levels_[depth].size() && !memory_.shared->stop; ++i)
        expandState(0, depth, i);
}

#else

void Explorer::expandLevel(size_t depth) {
    memory_.shared->nextState = 0;
    const unsigned workers = std::max(1u, options_.workers);
    const auto statesLeft = [&] {
        return !memory_.shared->stop && memory_.shared->nextState.load() < levels_[depth].size();
    };
    std::vector<pid_t> pids(workers, 0);
    unsigned active = 0;
    for (;;) {
        // A process takes states until it has run its share of plans; another one goes on.
        for (unsigned w = 0; w < workers && statesLeft(); ++w) {
            if (pids[w] != 0) continue;
            std::fflush(nullptr);
            pids[w] = fork();
            if (pids[w] < 0) throw std::runtime_error("cannot start a process to explore states");
            if (pids[w] == 0) {
                try {
                    const uint64_t until = runsHere_ + kRunsPerProcess;
                    for (uint32_t i; runsHere_ < until && !memory_.shared->stop &&
                                     (i = memory_.shared->nextState++) < levels_[depth].size();) {
                        expandState(w, depth, i);
                    }
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "orv-validate: %s\n", e.what());
                    std::fflush(nullptr);
                    _exit(kFailedProcess);
                }
                std::fflush(nullptr);
                _exit(0);
            }
            ++active;
        }
        if (active == 0) return;
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended < 0) continue;
        const auto slot = std::find(pids.begin(), pids.end(), ended);
        const unsigned w = static_cast<unsigned>(slot - pids.begin());
        if (w == workers) continue;
        pids[w] = 0;
        --active;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        if (WIFEXITED(status) && WEXITSTATUS(status) == kFailedProcess) {
            memory_.shared->stop = true;
            failed_ = true;
            continue;
        }
        std::string what;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            what = "the plan did not end within " + std::to_string(kHangSeconds) + " s";
        } else if (WIFSIGNALED(status)) {
            what = std::string("the module crashed the host: ") + strsignal(WTERMSIG(status));
        } else {
            what = "the host ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                   " (a sanitizer's report above)";
        }
        memory_.recordViolation(memory_.shared->running[w], memory_.shared->unloading[w], what);
    }
}

#endif

ExploreReport Explorer::run(const std::function<void(const ExploreLevel&)>& onLevel) {
    const auto started = Clock::now();
    ExploreReport report;
    module_ = std::make_unique<ModuleTarget>(options_.modulePath);
    if (reset_) {
        rootSteps_ = {Step{op(OpKind::RegisterEndpoint, Side::Rx, kHostRxA), {}},
                      Step{op(OpKind::RegisterEndpoint, Side::Rx, kHostTxA), {}}};
    }
    {
        // The root's own state, and the plan of no further steps.
        const std::unique_ptr<PlanRun> run = start();
        run->appendState(words_);
        memory_.insert(fingerprintOf(words_), keyOf(0, 0, 0), true);
        uint64_t states = 0;
        memory_.takeCreated(states);
        if (!run->finish(rootSteps_.size(), false)) {
            memory_.recordViolation(keyOf(0, 0, 0), false, run->report().violation);
        }
    }
    levels_.push_back({Node{0, 0}});
    report.levels.push_back(ExploreLevel{0, 1, 0, 0, 0});
    onLevel(report.levels.back());
    for (size_t depth = 0; depth < options_.depth && !memory_.shared->violated; ++depth) {
        const uint64_t plans = memory_.shared->plans.load();
        const uint64_t equal = memory_.shared->equalPlans.load();
        expandLevel(depth);
        ExploreLevel level;
        levels_.push_back(memory_.takeCreated(level.states));
        level.depth = depth + 1;
        level.plans = memory_.shared->plans.load() - plans;
        level.equalPlans = memory_.shared->equalPlans.load() - equal;
        level.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        report.levels.push_back(level);
        onLevel(level);
        if (failed_) throw std::runtime_error("an exploring process failed");
        if (memory_.shared->full) {
            throw std::runtime_error("more than " + std::to_string(options_.maxStates) +
                                     " distinct states; raise the maximum or lower the depth");
        }
    }
    for (const ExploreLevel& level : report.levels) {
        report.states += level.states;
        report.plans += level.plans;
        report.equalPlans += level.equalPlans;
    }
    if (memory_.shared->violated) {
        const uint64_t key = memory_.shared->violationKey;
        const size_t length = static_cast<size_t>(key >> kLevelShift) - 1;
        report.violated = true;
        report.violation = memory_.shared->violation;
        report.plan.contentSeed = options_.contentSeed;
        report.plan.steps = rootSteps_;
        for (const Step& step :
             pathOf(length == 0 ? 0 : length - 1, static_cast<uint32_t>(key >> kParentShift))) {
            report.plan.steps.push_back(step);
        }
        if (length > 0) report.plan.steps.push_back(alphabet_[static_cast<uint16_t>(key)]);
        report.plan.unloadHeld = memory_.shared->violationUnloads;
    }
    return report;
}

}  // namespace

bool explorationResets(const ExploreOptions& options) { return options.reset || kOnlyReset; }

ExploreReport explore(const ExploreOptions& options,
                      const std::function<void(const ExploreLevel&)>& onLevel) {
    Explorer explorer(options);
    return explorer.run(onLevel);
}

}  // namespace validator
