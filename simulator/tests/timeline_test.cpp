// Timeline entries as test engineers write them on the command line.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "simulator/options.h"
#include "simulator/text.h"
#include "simulator/timeline.h"

namespace {

using sim::ScriptCall;

// One accepted entry and the call it must parse to. A volume call takes a single value, so
// `second` is a filler 0 in those rows and is compared for mute rows alone.
struct GoodEntry {
    const char* text;
    double seconds;
    ScriptCall::Function function;
    int32_t first;
    int32_t second;
};

class TimelineEntry : public testing::TestWithParam<GoodEntry> {};

// Times are given in seconds whatever unit the entry uses: "250ms" must come out as 0.25, and "2"
// without a unit as 2.0.
TEST_P(TimelineEntry, Parses) {
    const GoodEntry& c = GetParam();
    const ScriptCall call = sim::parseScriptCall(c.text);
    EXPECT_DOUBLE_EQ(call.seconds, c.seconds);
    EXPECT_EQ(call.function, c.function);
    EXPECT_EQ(call.first, c.first);
    if (c.function == ScriptCall::Function::Mute) {
        EXPECT_EQ(call.second, c.second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TimelineEntry,
    testing::Values(
        GoodEntry{"1.0s volume 50", 1.0, ScriptCall::Function::SetVolume, 50, 0},
        GoodEntry{"2 mute 1 0", 2.0, ScriptCall::Function::Mute, 1, 0},
        GoodEntry{"250ms mute 0 2", 0.25, ScriptCall::Function::Mute, 0, 2},
        GoodEntry{"  .5s   volume   150 ", 0.5, ScriptCall::Function::SetVolume, 150, 0},
        // Out-of-range values go to the module as a script would pass them.
        GoodEntry{"0s volume -1", 0.0, ScriptCall::Function::SetVolume, -1, 0},
        GoodEntry{"0s mute 1 -2147483648", 0.0, ScriptCall::Function::Mute, 1, INT32_MIN},
        // Decimal, as users mean it: a leading zero makes no octal number.
        GoodEntry{"0s volume 010", 0.0, ScriptCall::Function::SetVolume, 10, 0},
        GoodEntry{"010ms mute 01 02", 0.010, ScriptCall::Function::Mute, 1, 2},
        GoodEntry{"09s volume 08", 9.0, ScriptCall::Function::SetVolume, 8, 0},
        // Blanks of every kind between words: form feed, vertical tab, the no-break space
        // and the ideographic space of editors and word processors.
        GoodEntry{"\f1s\vvolume\t50 ", 1.0, ScriptCall::Function::SetVolume, 50, 0},
        GoodEntry{"1s\xC2\xA0mute\xE3\x80\x80"
                  "1\xE2\x80\xAF"
                  "0",
                  1.0, ScriptCall::Function::Mute, 1, 0}));

class BadTimelineEntry : public testing::TestWithParam<const char*> {};

// The whole entry has to appear between single quotes, so a message that repeats just the faulty
// word does not pass.
TEST_P(BadTimelineEntry, IsRefusedNamingTheEntry) {
    try {
        sim::parseScriptCall(GetParam());
        FAIL() << "accepted " << GetParam();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("'") + GetParam() + "'"),
                  std::string::npos)
            << e.what();
    }
}

// Covers a missing call, an unknown name or unit, a signed, doubly dotted or digitless time, too
// few or too many values, and values that are no int32_t. 2147483648 is one above the largest, and
// a lone "-" has no digits. An exponent is refused too, so 1e3 is no way to write 1000 seconds.
INSTANTIATE_TEST_SUITE_P(Entries, BadTimelineEntry,
                         testing::Values("1s", "1s louder 3", "-1s volume 3", "1.2.3s volume 3",
                                         "ms volume 3", "1h volume 3", "1s volume", "1s volume 3 4",
                                         "1s mute 1", "1s volume 3.5", "1s volume 2147483648",
                                         "1s mute - 1", "1e3 volume 3"));

// The two calls at 1s keep their given order, 2 before 3, and the call at 2s moves from first to
// last. A sort that is not stable could swap the equal times.
TEST(Timeline, CallsAreOrderedByTimeKeepingTheGivenOrderAtOneTime) {
    const std::vector<ScriptCall> calls =
        sim::parseTimeline({"2s volume 1", "1s volume 2", "1s volume 3"});
    // Stops the test here on a wrong count, since the lines below index three elements.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, 2);
    EXPECT_EQ(calls[1].first, 3);
    EXPECT_EQ(calls[2].first, 1);
}

TEST(Timeline, EntryWordsAreFoldedSoThatArgumentsAfterThemStayApart) {
    using Args = std::vector<std::string>;
    // The call's name decides how many words are taken: volume one value, mute two. So "in.wav"
    // and "-o" remain arguments of their own.
    EXPECT_EQ(sim::foldTimelineArguments({"--at", "1s", "volume", "50", "in.wav", "--at", "2s",
                                          "mute", "1", "0", "-o", "x.wav"}),
              (Args{"--at=1s volume 50", "in.wav", "--at=2s mute 1 0", "-o", "x.wav"}));
    // An entry the shell already passed as one argument is complete and takes nothing from what
    // follows.
    EXPECT_EQ(sim::foldTimelineArguments({"--at", "1s volume 50", "in.wav"}),
              (Args{"--at=1s volume 50", "in.wav"}));
    // The "--at=" form may also carry the time alone, with the call in the next words.
    EXPECT_EQ(sim::foldTimelineArguments({"--at=1s", "volume", "50", "in.wav"}),
              (Args{"--at=1s volume 50", "in.wav"}));
    // After a name that is no call, numbers are still taken, so that the error names the
    // whole entry; a file name that follows is not.
    EXPECT_EQ(sim::foldTimelineArguments({"--at", "1s", "louder", "5", "in.wav"}),
              (Args{"--at=1s louder 5", "in.wav"}));
    // The number after the misspelled name is taken, but the option after it ends the entry.
    EXPECT_EQ(sim::foldTimelineArguments({"--at", "1s", "volum", "50", "-o", "x.wav"}),
              (Args{"--at=1s volum 50", "-o", "x.wav"}));
    // A call without its time still takes its values.
    EXPECT_EQ(sim::foldTimelineArguments({"--at", "mute", "1", "0", "in.wav"}),
              (Args{"--at=mute 1 0", "in.wav"}));
    // A rooted path after an entry is the input.
    EXPECT_EQ(sim::foldTimelineArguments({"--at", "1s", "volume", "50", "/home/me/in.wav"}),
              (Args{"--at=1s volume 50", "/home/me/in.wav"}));
    // Everything after "--" is left as it is, even a word that looks like an option.
    EXPECT_EQ(sim::foldTimelineArguments({"--", "--at", "1s"}), (Args{"--", "--at", "1s"}));
}

}  // namespace

namespace {

TEST(TimelineFile, EntriesPerLineWithCommentsAndBlankLines) {
    std::istringstream in("# plan\n\n1s volume 50\n  2s mute 1 0   # left off\r\n#3s volume 1\n");
    // The text is cut at "#" and otherwise kept, so the blanks around the second entry stay; the
    // parser accepts them. The carriage return goes with the comment, and a line that is all
    // comment yields no entry.
    EXPECT_EQ(sim::readTimelineFile(in, "plan.txt"),
              (std::vector<std::string>{"1s volume 50", "  2s mute 1 0   "}));
}

// As editors on Windows save it: a byte-order mark and CRLF line ends.
TEST(TimelineFile, ByteOrderMarkAndCrlfAreTakenAsText) {
    // The literal is split because a hex escape takes every hex digit that follows, and the "0"
    // would become part of \xBF.
    std::istringstream in(
        "\xEF\xBB\xBF"
        "0.5s volume 50\r\n1s mute 1 0\r\n");
    EXPECT_EQ(sim::readTimelineFile(in, "plan.txt"),
              (std::vector<std::string>{"0.5s volume 50", "1s mute 1 0"}));
}

struct FileText {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
};

void PrintTo(const FileText& file, std::ostream* os) { *os << file.name; }

class TimelineFileText : public testing::TestWithParam<FileText> {};

// Lines as editors end them, and lines of blanks only, which are no entries.
TEST_P(TimelineFileText, GivesTheEntriesOfItsLines) {
    std::istringstream in(GetParam().text);
    EXPECT_EQ(sim::readTimelineFile(in, "plan.txt"), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TimelineFileText,
    testing::Values(FileText{"CarriageReturnsAlone",
                             "0.5s volume 50\r1s mute 1 0\r\r2s volume 3",
                             {"0.5s volume 50", "1s mute 1 0", "2s volume 3"}},
                    FileText{"FormFeedLine",
                             "0.5s volume 50\n\f\n1s volume 5\n",
                             {"0.5s volume 50", "1s volume 5"}},
                    FileText{"VerticalTabLine", "\v\r\n0.5s volume 50\r\n", {"0.5s volume 50"}},
                    FileText{"NoBreakSpaces",
                             "\xC2\xA0\n1s\xC2\xA0volume\xC2\xA0"
                             "50\n",
                             {"1s\xC2\xA0volume\xC2\xA0"
                              "50"}}),
    [](const testing::TestParamInfo<FileText>& info) { return info.param.name; });

// A NUL byte in a line ends neither the message nor its reason: it shows escaped.
TEST(TimelineFile, ControlCharactersShowInTheWholeMessage) {
    std::istringstream in(std::string("1s volume 5\n2s vol\0ume 5\n", 26));
    try {
        sim::readTimelineFile(in, "plan.txt");
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "plan.txt line 2: cannot parse timeline entry '2s vol\\x00ume 5': unknown "
                     "call 'vol\\x00ume'; the calls are volume PERCENT and mute MUTE CHANNEL");
    }
}

TEST(TimelineFile, Utf16IsRefusedSayingSo) {
    // The length is given because the text holds zero bytes; without it the string would end after
    // three bytes. FF FE is the byte-order mark of little-endian UTF-16.
    std::istringstream in(
        std::string("\xFF\xFE"
                    "1\0s\0",
                    6));
    try {
        sim::readTimelineFile(in, "plan.txt");
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "plan.txt is UTF-16 text; save the timeline as UTF-8");
    }
}

// What would not show in a message is shown escaped; other text, non-ASCII too, stays.
TEST(MessageText, InvisibleCharactersAreEscaped) {
    // E2 80 8B decodes to U+200B and is shown by code point, while tab and carriage return get
    // their short escapes.
    EXPECT_EQ(sim::escapedForLine("\xEF\xBB\xBF"
                                  "0.2s vol\xE2\x80\x8Bume\t5\r"),
              "\\u{FEFF}0.2s vol\\u{200B}ume\\t5\\r");
    // FF can start no sequence and C3 lacks its second byte, so both are shown as single bytes.
    EXPECT_EQ(sim::escapedForLine("a\x01"
                                  "b\x7F\xFF\xC3"),
              "a\\x01b\\x7F\\xFF\\xC3");
    EXPECT_EQ(sim::escapedForLine("späß 音.wav"), "späß 音.wav");
}

TEST(TimelineFile, BadEntryNamesTheFileAndLine) {
    std::istringstream in("1s volume 50\n\n2s volume\n");
    try {
        sim::readTimelineFile(in, "plan.txt");
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        // Searching backwards from position 0 matches at the start alone, leaving the rest of the
        // message open.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "plan.txt line 3: cannot parse timeline entry '2s volume'", 0),
                  0u)
            << e.what();
    }
}

// Parsing accepts all of these; the range check is separate. Volume counts from 0 to 150, both
// included. For mute it is the second value that decides: 2 is taken, 3 and -1 are not, and a
// first value of 7 does no harm.
TEST(Timeline, TheModulesRangesTellWhichCallsItIgnores) {
    EXPECT_FALSE(sim::ignoredByModule(sim::parseScriptCall("0s volume 0")));
    EXPECT_FALSE(sim::ignoredByModule(sim::parseScriptCall("0s volume 150")));
    EXPECT_TRUE(sim::ignoredByModule(sim::parseScriptCall("0s volume 151")));
    EXPECT_TRUE(sim::ignoredByModule(sim::parseScriptCall("0s volume -1")));
    EXPECT_FALSE(sim::ignoredByModule(sim::parseScriptCall("0s mute 7 2")));
    EXPECT_TRUE(sim::ignoredByModule(sim::parseScriptCall("0s mute 1 3")));
    EXPECT_TRUE(sim::ignoredByModule(sim::parseScriptCall("0s mute 1 -1")));
}

}  // namespace
