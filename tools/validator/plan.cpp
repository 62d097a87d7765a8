/*
 * Converts a plan between the struct, a line-based text and a compact byte string. Text goes line
 * by line through parsePlan, which hands each operation to parseOp, and comes back out through
 * formatPlan and formatOp; bytes go through decodePlan and decodeOp and come back out through
 * encodePlan and encodeOp. The two decoders differ in temper: the text side throws on names and
 * fields it does not know, while the byte side folds any value into range so that arbitrary input
 * gives a plan. Both directions of a form share the tables and constants here, so a change to one
 * side has to be matched in the other.
 */
#include "tools/validator/plan.h"

#include <sstream>
#include <stdexcept>

#include "tools/validator/target.h"

namespace validator {

namespace {

// Entries stand in HostObject order, because the enum value is the index when formatting and
// indexIn turns the position back into the value. A missing entry would leave a null pointer at
// the end, which indexIn would then compare against.
const char* const kHostNames[kHostObjects] = {"rxA",        "rxB",       "txA",   "txB",
                                              "silentKind", "version11", "kind2", "kindFails",
                                              "noVersion",  "null"};
// The position is the services number, 0 to 2. formatOp and decodeOp write the count as a literal
// 3, so a new entry must change both.
const char* const kServicesNames[] = {"A", "B", "null"};
const char* const kAnswerNames[kLookupAnswers] = {"handle", "nullHandle",   "reason",
                                                  "other",  "unterminated", "otherWithHandle"};
// Text of each trigger point before its count; the callbacks' point has none.
const char* const kPointNames[kTriggerPoints] = {"",        "lookup",  "release",
                                                 "message", "version", "kind"};

// How one operation kind is spelled in the text form. When sided is set, the name is preceded by
// "rx." or "tx."; otherwise the text does not carry the side.
struct KindName {
    OpKind kind;
    const char* name;
    bool sided;
};

// Rows must follow the order of OpKind, since nameOf uses the enum value as the index. A row out
// of place would format one kind under another's name, although parseOp, which searches by name,
// would still accept the text.
const KindName kKindNames[] = {
    {OpKind::RegisterScript, "script.Register", false},
    {OpKind::RegisterEndpoint, "host.Register", false},
    {OpKind::GetVersion, "GetVersion", true},
    {OpKind::CheckKind, "CheckKind", true},
    {OpKind::Reserved, "Reserved", true},
    {OpKind::Open, "Open", true},
    {OpKind::Close, "Close", true},
    {OpKind::Start, "Start", true},
    {OpKind::Stop, "Stop", true},
    {OpKind::Shutdown, "Shutdown", true},
    {OpKind::PutBlock, "PutBlock", true},
    {OpKind::RePut, "returned.PutBlock", false},
    {OpKind::Mute, "script.Mute", false},
    {OpKind::SetVolume, "script.SetVolume", false},
};
// Also the modulus for kinds in decodeOp. The byte form gives the kind four bits, so the table can
// grow to 16 rows before that layout must change.
constexpr int kKinds = sizeof kKindNames / sizeof kKindNames[0];

const KindName& nameOf(OpKind kind) { return kKindNames[static_cast<int>(kind)]; }

// Takes the array by reference so that its length N is deduced and cannot disagree with the table.
// The line is passed along only for the error message.
template <size_t N>
int indexIn(const char* const (&names)[N], const std::string& value, const std::string& line) {
    for (size_t i = 0; i < N; ++i) {
        if (value == names[i]) return static_cast<int>(i);
    }
    throw std::invalid_argument("unknown value '" + value + "' in: " + line);
}

// Keeps formatOp from reading outside a name table when an Op was built by hand. An index of 7
// into the three services prints as entry 0, so the printed name is no proof that the value was in
// range.
int32_t clampedIndex(int32_t value, int32_t count) {
    return value >= 0 && value < count ? value : 0;
}

}  // namespace

// Indexed by HostObject, so the rows keep that enum's order; the names are shared with the text
// form through kHostNames.
const HostProfile kHostProfiles[kHostObjects] = {
    // name, kind, version, writes version, writes kind, GetKind result
    {kHostNames[kHostRxA], 0, 1, 2, true, true, 0},
    {kHostNames[kHostRxB], 0, 2, -5, true, true, 0},
    {kHostNames[kHostTxA], 1, 1, 2, true, true, 0},
    {kHostNames[kHostTxB], 1, 1, 7, true, true, 0},
    {kHostNames[kHostSilentKind], 1, 1, 2, true, false, 0},
    {kHostNames[kHostOldVersion], 1, 1, 1, true, true, 0},
    {kHostNames[kHostBadKind], 2, 1, 2, true, true, 0},
    {kHostNames[kHostKindFails], 0, 1, 2, true, true, 1},
    {kHostNames[kHostNoVersion], 0, 1, 2, false, true, 0},
    {kHostNames[kHostNull], 0, 0, 0, false, false, 0},
};

const char kLookupReason[] = "Function 'OnMostStartTxStream' is not defined in any script";

std::string formatOp(const Op& op) {
    std::ostringstream out;
    const KindName& name = nameOf(op.kind);
    if (name.sided) out << (op.side == Side::Rx ? "rx." : "tx.");
    out << name.name;
    switch (op.kind) {
        case OpKind::RegisterScript:
            out << " services=" << kServicesNames[clampedIndex(op.a, 3)]
                << " answer=" << kAnswerNames[clampedIndex(op.b, kLookupAnswers)];
            break;
        case OpKind::RegisterEndpoint:
            out << " host=" << kHostNames[clampedIndex(op.a, kHostObjects)];
            break;
        case OpKind::CheckKind: out << " kind=" << op.a; break;
        case OpKind::Reserved: out << " word=" << op.a; break;
        case OpKind::Open:
            // Printed as unsigned, so a stored -1 appears as 4294967295. parseOp narrows that
            // through uint32_t and gets -1 back.
            out << " channels=" << op.a << " latency=" << static_cast<uint32_t>(op.b);
            break;
        case OpKind::PutBlock:
            if (op.null) {
                out << " null";
            } else {
                out << " pick=" << op.pick;
            }
            out << " length=" << op.length;
            break;
        case OpKind::RePut: out << " length=" << op.length; break;
        case OpKind::Mute: out << " mute=" << op.a << " channel=" << op.b; break;
        case OpKind::SetVolume: out << " volume=" << op.a; break;
        // The remaining kinds have no operands, so the name alone is the whole line.
        default: break;
    }
    return out.str();
}

std::string formatPlan(const Plan& plan) {
    std::ostringstream out;
    out << "plan contentSeed=" << plan.contentSeed
        << " end=" << (plan.unloadHeld ? "unload" : "close") << "\n";
    // Nested lines follow their step directly, because parsePlan attaches an "@" line to the last
    // step read. The indentation is for the reader; parsing skips it.
    for (const Step& step : plan.steps) {
        out << formatOp(step.op) << "\n";
        for (const Trigger& trigger : step.nested) {
            out << "  @" << kPointNames[static_cast<int>(trigger.point)] << trigger.at << " "
                << formatOp(trigger.action) << "\n";
        }
    }
    return out.str();
}

namespace {

// Expects the operation's first word already taken from the stream, and reads the rest of the line
// as fields. Fields may come in any order, a repeated one overwrites the earlier value, and one
// left out keeps the default from Op. Fields are not matched against the kind, nor numbers against
// the byte form's limits: "length=5000" parses, and encodePlan refuses it later for a PutBlock.
Op parseOp(std::istringstream& words, const std::string& word, const std::string& line) {
    Op op;
    std::string name = word;
    bool sided = false;
    if (name.rfind("rx.", 0) == 0 || name.rfind("tx.", 0) == 0) {
        op.side = name[0] == 'r' ? Side::Rx : Side::Tx;
        name = name.substr(3);
        sided = true;
    }
    bool found = false;
    for (const KindName& k : kKindNames) {
        // The prefix has to agree with the table as well as the name, so both "Start" without a
        // side and "rx.script.Mute" are refused.
        if (name == k.name && sided == k.sided) {
            op.kind = k.kind;
            found = true;
        }
    }
    if (!found) throw std::invalid_argument("unknown operation in: " + line);
    std::string field;
    while (words >> field) {
        // Only the bare word sets the flag; "services=null" contains "=" and is looked up as a
        // services name below.
        if (field == "null") {
            op.null = true;
            continue;
        }
        const auto eq = field.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("bad field in: " + line);
        const std::string key = field.substr(0, eq);
        const std::string value = field.substr(eq + 1);
        // Base 0 lets the prefix choose the base, so "0x10" is 16 and "010" is 8. The library's
        // own exceptions, for text that is no number or one too large, are replaced by one that
        // quotes the line.
        const auto number = [&] {
            try {
                return std::stoll(value, nullptr, 0);
            } catch (const std::exception&) {
                throw std::invalid_argument("bad number '" + value + "' in: " + line);
            }
        };
        if (key == "services") {
            op.a = indexIn(kServicesNames, value, line);
        } else if (key == "answer") {
            op.b = indexIn(kAnswerNames, value, line);
        } else if (key == "host") {
            op.a = indexIn(kHostNames, value, line);
        } else if (key == "kind" || key == "word" || key == "channels" || key == "mute" ||
                   key == "volume") {
            op.a = static_cast<int32_t>(number());
        } else if (key == "latency" || key == "channel") {
            // Takes both spellings of a negative value: "channel=-1" and "latency=4294967295" each
            // end up as -1 in b.
            op.b = static_cast<int32_t>(static_cast<uint32_t>(number()));
        } else if (key == "pick") {
            op.pick = static_cast<uint32_t>(number());
        } else if (key == "length") {
            op.length = static_cast<uint32_t>(number());
        } else {
            throw std::invalid_argument("unknown field '" + key + "' in: " + line);
        }
    }
    return op;
}

}  // namespace

Plan parsePlan(const std::string& text) {
    Plan plan;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        // Reading a word skips leading blanks, so empty lines and indented "#" lines are passed
        // over too.
        if (!(words >> word) || word[0] == '#') continue;
        // The header is optional and sets only the fields it names; without it the seed stays 0
        // and the run ends by closing.
        if (word == "plan") {
            std::string field;
            while (words >> field) {
                if (field.rfind("contentSeed=", 0) == 0) {
                    // 12 is the length of "contentSeed=". The text form carries the full 64-bit
                    // seed, whereas the byte form keeps its low 16 bits.
                    plan.contentSeed = std::stoull(field.substr(12));
                } else if (field == "end=unload") {
                    plan.unloadHeld = true;
                } else if (field == "end=close") {
                    plan.unloadHeld = false;
                } else {
                    throw std::invalid_argument("bad plan header: " + line);
                }
            }
            continue;
        }
        if (word[0] == '@') {
            if (plan.steps.empty())
                throw std::invalid_argument("nested action before a step: " + line);
            Trigger trigger;
            // Splits the word at its first digit. In "@lookup1" that digit is at index 7, so the
            // point is the 6 characters from index 1, "lookup", and the position is 1.
            const size_t digits = word.find_first_of("0123456789");
            const std::string point =
                word.substr(1, digits == std::string::npos ? std::string::npos : digits - 1);
            trigger.point = static_cast<TriggerPoint>(indexIn(kPointNames, point, line));
            // Digits must run to the end of the word, so "@lookup" and "@lookup1x" are both
            // refused here.
            if (digits == std::string::npos ||
                word.find_first_not_of("0123456789", digits) != std::string::npos) {
                throw std::invalid_argument("bad nested action position in: " + line);
            }
            trigger.at = static_cast<uint32_t>(std::stoul(word.substr(digits)));
            std::string opWord;
            if (!(words >> opWord)) throw std::invalid_argument("nested action missing: " + line);
            trigger.action = parseOp(words, opWord, line);
            plan.steps.back().nested.push_back(trigger);
            continue;
        }
        plan.steps.push_back(Step{parseOp(words, word, line), {}});
    }
    return plan;
}

namespace {

// Flags that share the operation byte with the kind in its low four bits. For example 0x3A is kind
// 10, PutBlock, on the transmit side with nested actions following.
constexpr uint8_t kSideBit = 0x10;
constexpr uint8_t kNestedBit = 0x20;
constexpr uint8_t kNullBit = 0x40;
// One more than the capacity, because it serves as a modulus and a completely full buffer must
// stay reachable: 4096 remains 4096, and 4097 wraps to 0.
constexpr uint32_t kLengthRange = kBufferCapacity + 1;
// This latency byte stands for -1, all 32 bits set, which leaves 0 to 254 as the plain latencies a
// byte can carry.
constexpr uint8_t kLatencyAllBits = 0xFF;
constexpr uint32_t kMaxTriggerAt = 8;
// A nested action's position byte: its count less one in the low three bits, its trigger
// point above them, so that bytes below 8 name the callbacks' point (and bytes below 32
// the points they named before the host endpoint's calls were added).
constexpr int kPointShift = 3;
constexpr size_t kMaxTriggers = 5;

// Cursor over bytes it does not own, which must outlive it. Reading past the end yields 0 and does
// not move, so decoding needs no length checks and a cut-off operation is completed with zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t word() {
        // The low byte is read in its own statement because the operands of | have no fixed
        // evaluation order; two byte() calls in one expression could swap the halves.
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Reads exactly the operands that encodeOp writes for the same kind, in the same order; a mismatch
// would shift everything after it. Out-of-range bytes are folded by modulus rather than refused.
// The nested flag is ignored here, as decodePlan handles it for steps, so a nested action cannot
// carry actions of its own.
Op decodeOp(Reader& in, uint8_t code) {
    Op op;
    // The four bits reach 15 but there are 14 kinds, so 14 and 15 wrap to RegisterScript and
    // RegisterEndpoint.
    op.kind = static_cast<OpKind>((code & 0x0F) % kKinds);
    op.side = (code & kSideBit) != 0 ? Side::Tx : Side::Rx;
    switch (op.kind) {
        case OpKind::RegisterScript:
            op.a = in.byte() % 3;
            op.b = in.byte() % kLookupAnswers;
            break;
        case OpKind::RegisterEndpoint: op.a = in.byte() % kHostObjects; break;
        case OpKind::CheckKind: op.a = static_cast<int8_t>(in.byte()); break;
        case OpKind::Reserved: op.a = in.byte(); break;
        case OpKind::Open: {
            op.a = static_cast<int8_t>(in.byte());
            const uint8_t latency = in.byte();
            op.b = latency == kLatencyAllBits ? -1 : latency;
            break;
        }
        case OpKind::PutBlock:
            op.null = (code & kNullBit) != 0;
            op.pick = in.byte();
            op.length = in.word() % kLengthRange;
            break;
        case OpKind::RePut: op.length = in.word() % kLengthRange; break;
        case OpKind::Mute:
            op.a = static_cast<int8_t>(in.byte());
            op.b = static_cast<int8_t>(in.byte());
            break;
        case OpKind::SetVolume: op.a = static_cast<int16_t>(in.word()); break;
        default: break;
    }
    return op;
}

// Can print the offending operation whatever its operands hold, since formatOp clamps its table
// indices.
[[noreturn]] void outOfRange(const Op& op) {
    throw std::invalid_argument("value out of the byte form's range: " + formatOp(op));
}

void put(std::vector<uint8_t>& out, int32_t value) { out.push_back(static_cast<uint8_t>(value)); }

// Low byte first, as Reader::word expects. A volume of -2 becomes 0xFE 0xFF, is read as 65534, and
// the cast to int16_t in decodeOp restores -2.
void putWord(std::vector<uint8_t>& out, int32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putInt8(std::vector<uint8_t>& out, int32_t value, const Op& op) {
    if (value < -128 || value > 127) outOfRange(op);
    put(out, value);
}

// May throw after part of the operation has been appended; encodePlan's buffer is local, so the
// partial bytes are dropped with it.
void encodeOp(std::vector<uint8_t>& out, const Op& op, bool nested) {
    uint8_t code = static_cast<uint8_t>(op.kind);
    if (op.side == Side::Tx) code |= kSideBit;
    if (nested) code |= kNestedBit;
    if (op.kind == OpKind::PutBlock && op.null) code |= kNullBit;
    out.push_back(code);
    switch (op.kind) {
        case OpKind::RegisterScript:
            put(out, op.a);
            put(out, op.b);
            break;
        case OpKind::RegisterEndpoint: put(out, op.a); break;
        case OpKind::CheckKind: putInt8(out, op.a, op); break;
        case OpKind::Reserved:
            if (op.a < 0 || op.a > 255) outOfRange(op);
            put(out, op.a);
            break;
        case OpKind::Open:
            putInt8(out, op.a, op);
            if (op.b == -1) {
                put(out, kLatencyAllBits);
            } else if (op.b >= 0 && op.b < kLatencyAllBits) {
                put(out, op.b);
            } else {
                outOfRange(op);
            }
            break;
        case OpKind::PutBlock:
            // The pick is written for a null PutBlock too, as decodeOp reads it without looking at
            // the flag.
            if (op.pick > 255 || op.length >= kLengthRange) outOfRange(op);
            put(out, static_cast<int32_t>(op.pick));
            putWord(out, static_cast<int32_t>(op.length));
            break;
        case OpKind::RePut:
            if (op.length >= kLengthRange) outOfRange(op);
            putWord(out, static_cast<int32_t>(op.length));
            break;
        case OpKind::Mute:
            putInt8(out, op.a, op);
            putInt8(out, op.b, op);
            break;
        case OpKind::SetVolume:
            if (op.a < -32768 || op.a > 32767) outOfRange(op);
            putWord(out, op.a);
            break;
        default: break;
    }
}

}  // namespace

// The layout is two seed bytes, one byte whose low bit is unloadHeld, then steps until the input
// ends. Each round takes at least one byte, so the loop terminates, and empty input gives a plan
// with no steps. The bytes 01 00 00 07 decode to seed 1, ending by close, and a single rx.Start.
Plan decodePlan(const uint8_t* data, size_t size) {
    Reader in(data, size);
    Plan plan;
    plan.contentSeed = in.word();
    plan.unloadHeld = (in.byte() & 1) != 0;
    while (!in.done()) {
        const uint8_t code = in.byte();
        Step step{decodeOp(in, code), {}};
        if ((code & kNestedBit) != 0) {
            // The count is stored less one, since the flag already says there is at least one:
            // bytes 0 to 4 mean 1 to 5 actions, and 5 wraps to 1.
            const size_t count = 1 + in.byte() % kMaxTriggers;
            for (size_t i = 0; i < count; ++i) {
                Trigger trigger;
                // A position byte of 10 gives 1 + 10 % 8 = 3 and point 10 >> 3 = 1, the third
                // lookup; encodePlan rebuilds it as 2 | 8.
                const uint8_t position = in.byte();
                trigger.at = 1 + position % kMaxTriggerAt;
                trigger.point =
                    static_cast<TriggerPoint>((position >> kPointShift) % kTriggerPoints);
                trigger.action = decodeOp(in, in.byte());
                step.nested.push_back(trigger);
            }
        }
        plan.steps.push_back(step);
    }
    return plan;
}

std::vector<uint8_t> encodePlan(const Plan& plan) {
    std::vector<uint8_t> out;
    putWord(out, static_cast<int32_t>(plan.contentSeed & 0xFFFF));
    put(out, plan.unloadHeld ? 1 : 0);
    for (const Step& step : plan.steps) {
        if (step.nested.size() > kMaxTriggers) {
            throw std::invalid_argument("more nested actions than the byte form carries");
        }
        encodeOp(out, step.op, !step.nested.empty());
        // A step without nested actions has no flag and no count byte, so nothing more may be
        // written for it.
        if (step.nested.empty()) continue;
        put(out, static_cast<int32_t>(step.nested.size() - 1));
        for (const Trigger& trigger : step.nested) {
            // Position 0 would wrap when reduced by one, and 9 would spill into the bits of the
            // trigger point.
            if (trigger.at < 1 || trigger.at > kMaxTriggerAt) {
                throw std::invalid_argument("nested action position out of the byte form's range");
            }
            put(out, static_cast<int32_t>(trigger.at - 1) |
                         (static_cast<int32_t>(trigger.point) << kPointShift));
            encodeOp(out, trigger.action, false);
        }
    }
    return out;
}

size_t countOperations(const Plan& plan) {
    size_t count = 0;
    for (const Step& step : plan.steps) count += 1 + step.nested.size();
    return count;
}

}  // namespace validator
