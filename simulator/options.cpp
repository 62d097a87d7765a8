#include "simulator/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>

#include "simulator/decimal.h"
#include "simulator/stream_source.h"
#include "simulator/timeline.h"

namespace sim {

namespace {

constexpr const char* kProgram = "orv-simulator";
constexpr int64_t kMaxBlock = 16 * 1024 * 1024;

const char* const kFooter = R"(Interleaving:
  After Open and Start of both streams the host hands in --prime empty transmit buffers,
  then repeats --pattern until the input is used up: each 'r' hands in the next receive
  block of --rx-block bytes, each 't' one empty transmit buffer of --tx-block bytes. Then
  transmit buffers follow until the module has given back every receive block, and both
  endpoints are stopped, closed and shut down.
  The module relays a receive block at once into the transmit buffers waiting and hands a
  buffer on when it is full or the received data runs out, so each receive block takes
  as many buffers as --rx-block / --tx-block rounded up: give the pattern that many 't'
  per 'r', e.g. --rx-block 512 --tx-block 384 --pattern rtt. With fewer, receive blocks
  wait in the module uncopied until transmit buffers come.

Timeline (--at, repeatable, and --timeline FILE; TIME is seconds, e.g. 1.5, 1.5s or 250ms):
  --at TIME volume PERCENT     OrvaneRx2TxSetVolume(PERCENT), 0 to 150
  --at TIME mute MUTE CHANNEL  OrvaneRx2TxMute(MUTE, CHANNEL): MUTE 1 on, any other value
                               off; CHANNEL 0 first (left) sample, 1 second (right), 2 all
  The module keeps one mute setting: each mute call replaces the one before, so
  'mute 1 1' after 'mute 1 0' mutes the right sample and unmutes the left. Values out of
  range are passed on as a script would pass them; the module ignores such calls.
  Each call is made through the module's script function table, between host calls, just
  before the first receive block that starts at or after TIME is handed in. The module
  applies it to every byte it copies into a transmit buffer from then on. With a transmit
  buffer waiting for every receive block, that is the stream from TIME on; received data
  still queued in the module is copied after the call and takes it too, so the call is
  then heard earlier than TIME. Each call's line gives the output position from which it
  is heard.
  A timeline file holds one entry per line, written as --at takes it (1.5s volume 50);
  '#' starts a comment. At one time the file's calls come first, then those of --at, each
  in the order given.

Input and output:
  A WAV input must be 16-bit PCM stereo; it is the four-channel stream (frames of a left
  and a right big-endian sample). Any other file is raw stream bytes, frames of
  --channels bytes at --rate frames per second. INPUT - reads standard input, a WAV or a
  raw stream as for a file; a stream's length is not known in advance, and a WAV stream
  runs to its end when its header gives a length of 0 or one past the end. Without INPUT
  the built-in test signal is used: --duration seconds of 440 Hz left and 660 Hz right
  at -6 dBFS.
  The output is a WAV file when its name ends in .wav (four-channel streams only), else
  raw bytes: the stream as the bus carries it, so a raw output of a WAV input holds
  big-endian samples. A WAV file holds at most 4 GiB of samples: a longer stream into one
  is refused with exit 2 and nothing written, before relaying when its length is known,
  else when it passes 4 GiB; standard output, a device or a named pipe takes a WAV stream
  of any length. -o - writes to standard output in the input's form: a WAV stream
  for a WAV input or the test signal, raw bytes for a raw input; --plot - writes the
  picture there. The host's output and the summary then go to standard error. An output
  may name no input (the stream, the timeline file, the module) and not the other output.
  Output files are written beside their targets and put in place together when the run
  ends, whole, or not at all; a file an output replaces keeps its mode, and a read-only
  file is not replaced. Standard output, a device (/dev/null, NUL) and a named pipe are
  written as the stream passes.

Options and values:
  Options are written GNU-style: --name VALUE or --name=VALUE, -o FILE, -q. An empty
  value after = is an empty value, refused as --name "" is; each option is given once,
  --at once per call. Numbers are decimal: 010 is ten. /? prints this help, as on
  Windows; any other word that begins with / is a file name (a path from the root, also
  on Windows and under Wine), never an option: /h names the file h.

Examples:
  orv-simulator --at 1s volume 50 --at 2s mute 1 0 --at 3s mute 0 0 --plot levels.svg
  orv-simulator speech.wav -o relayed.wav --at 0.5s mute 1 2 --at 1.5s mute 0 2
  orv-simulator capture.raw --channels 6 -o relayed.raw
  some-recorder | orv-simulator - -o - --timeline plan.txt | some-player

Exit status: 0 success. 1 the run failed: bad input, an output that cannot be written,
or a module that cannot be loaded or refuses the streams (Open fails with --latency above
3), and no output file is written or replaced; or a module that lost, kept, returned
twice, altered or wrote out of bounds of a buffer, and then the outputs are written for
inspection. 2 bad command line, an output that names an input, or a read-only output
file. 130, 143, 129 interrupted by SIGINT, SIGTERM, SIGHUP (on Windows by Ctrl-C,
Ctrl-Break or the closing console: 0xC000013A), and no output file is written. 141 the
reader of standard output or of a named pipe went away.)";

// The command's parser. It also tells the words it could not place by whether they were
// written as options, each in the order typed.
class CommandParser : public CLI::App {
public:
    using CLI::App::App;

    // The options it does not know, without a value given after "=". The "--" that ends
    // the options is none.
    std::vector<std::string> unknownOptions() const {
        std::vector<std::string> words;
        for (const auto& [kind, word] : missing_) {
            if (kind != CLI::detail::Classifier::NONE &&
                kind != CLI::detail::Classifier::POSITIONAL_MARK) {
                words.push_back(word.substr(0, word.find('=')));
            }
        }
        return words;
    }

    // The words beyond the one INPUT.
    std::vector<std::string> extraWords() const {
        std::vector<std::string> words;
        for (const auto& [kind, word] : missing_) {
            if (kind == CLI::detail::Classifier::NONE) words.push_back(word);
        }
        return words;
    }
};

// The options as declared to the parser, which holds the words each was given.
struct Declared {
    CLI::Option* input;
    CLI::Option* output;
    CLI::Option* plot;
    CLI::Option* plotScale;
    CLI::Option* at;
    CLI::Option* timeline;
    CLI::Option* module;
    CLI::Option* channels;
    CLI::Option* latency;
    CLI::Option* rate;
    CLI::Option* rxBlock;
    CLI::Option* txBlock;
    CLI::Option* prime;
    CLI::Option* pattern;
    CLI::Option* duration;
    CLI::Option* quiet;
    CLI::Option* version;
};

// An option that takes one value, shown in the help as `value`. The parser keeps every
// word it is given as typed; what they mean is read afterwards.
CLI::Option* valueOption(CLI::App& app, const char* names, const char* value,
                         const char* description) {
    return app.add_option(names, CLI::callback_t{}, description)->expected(1)->option_text(value);
}

Declared declareOptions(CLI::App& app) {
    // File names are never options: a path such as /home/me/in.wav stays a path on Windows too.
    app.allow_windows_style_options(false);
    // Unknown options and words left over are named afterwards, in the order typed.
    app.allow_extras(true);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.set_help_flag("-h,--help", "Print this help and exit (also /?)");
    app.footer(kFooter);
    app.get_formatter()->column_width(34);
    Declared d{};
    d.input = app.add_option("INPUT", CLI::callback_t{},
                             "Input stream: a 16-bit PCM stereo WAV file or raw bytes, - for "
                             "standard input (default: test signal)")
                  ->type_name("FILE");
    d.output = valueOption(app, "-o,--output", "FILE",
                           "Transmit stream output file, - for standard output (default: "
                           "orvane-out.wav, or .raw)");
    d.plot = valueOption(app, "--plot", "FILE.svg",
                         "Write an SVG picture of input and output levels over time");
    d.plotScale = valueOption(app, "--plot-scale", "SCALE",
                              "Level scale of the picture: linear (default) or dbfs");
    d.at = valueOption(app, "--at", "TIME CALL VALUES",
                       "Script call on the timeline (see Timeline below)");
    d.timeline = valueOption(app, "--timeline", "FILE",
                             "Timeline file: one entry per line as --at takes it");
    d.module = valueOption(app, "--module", "FILE",
                           "Module to load (default: the module beside this program)");
    d.channels = valueOption(app, "-c,--channels", "N",
                             "Synchronous channels of a raw stream, 1 to 1024 (default 4)");
    d.latency = valueOption(app, "--latency", "N",
                            "Latency passed to Open (default 3); the module refuses more than "
                            "3: Open fails and the run exits 1");
    d.rate = valueOption(app, "--rate", "HZ",
                         "Frames per second of a raw stream or the test signal (default 48000)");
    d.rxBlock = valueOption(app, "--rx-block", "BYTES",
                            "Bytes per receive block, at least 1 (default 512)");
    d.txBlock = valueOption(app, "--tx-block", "BYTES",
                            "Bytes per transmit buffer, at least 1 (default 512)");
    d.prime = valueOption(app, "--prime", "N",
                          "Transmit buffers handed in before the first receive block (default 3)");
    d.pattern = valueOption(app, "--pattern", "STEPS",
                            "Interleaving of 'r' and 't' repeated after priming (default rt)");
    d.duration =
        valueOption(app, "--duration", "SECONDS", "Seconds of the test signal (default 4)");
    d.quiet = app.add_flag("-q,--quiet",
                           "Print warnings, errors (the module's own lines among them) and the "
                           "summary only");
    d.version = app.add_flag("--version", "Print the simulator's version and exit");
    return d;
}

// The words as the parser takes them: timeline entries folded into one word each, and an
// empty value after "=" made a word of its own, so that it is not filled from the next
// word. A flag given a value is refused.
std::vector<std::string> commandWords(const std::vector<std::string>& args, const CLI::App& app) {
    std::vector<std::string> words;
    const std::vector<std::string> folded = foldTimelineArguments(args);
    for (auto word = folded.begin(); word != folded.end(); ++word) {
        if (*word == "--") {
            words.insert(words.end(), word, folded.end());
            break;
        }
        const size_t equals = word->find('=');
        const CLI::Option* option = word->rfind("--", 0) == 0 && equals != std::string::npos
                                        ? app.get_option_no_throw(word->substr(0, equals))
                                        : nullptr;
        if (option != nullptr && option->get_items_expected_max() == 0)
            throw UsageError(word->substr(0, equals) + " takes no value");
        if (option != nullptr && equals + 1 == word->size()) {
            words.push_back(word->substr(0, equals));
            words.emplace_back();
        } else {
            words.push_back(*word);
        }
    }
    return words;
}

// The message of a parser's error in the command's own words.
std::string parseErrorText(const CLI::ParseError& error) {
    std::string text = error.what();
    const size_t required = text.find(": 1 required ");
    if (required != std::string::npos && text.size() > 8 &&
        text.compare(text.size() - 8, 8, " missing") == 0) {
        return text.substr(0, required) + " needs a value";
    }
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Parses `words`; true when they ask for help.
bool parseWords(CLI::App& app, const std::vector<std::string>& words) {
    // The parser takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return true;
    } catch (const CLI::ParseError& e) {
        throw UsageError(parseErrorText(e));
    }
    return false;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

// True when a word where INPUT stands is "/?": it names no file on Windows, and is how
// Windows users ask for help.
bool asksForHelp(const CommandParser& parser, const Declared& d) {
    std::vector<std::string> words = parser.extraWords();
    words.insert(words.end(), d.input->results().begin(), d.input->results().end());
    return std::find(words.begin(), words.end(), "/?") != words.end();
}

// Refuses unknown options, then words beyond the one INPUT, each in the order typed.
void refuseLeftOvers(const CommandParser& parser) {
    const std::vector<std::string> unknown = parser.unknownOptions();
    if (!unknown.empty()) {
        throw UsageError((unknown.size() == 1 ? "unknown option " : "unknown options ") +
                         joined(unknown, ", "));
    }
    const std::vector<std::string> extra = parser.extraWords();
    if (!extra.empty()) {
        throw UsageError((extra.size() == 1 ? "unexpected argument " : "unexpected arguments ") +
                         joined(extra, " ") + "; give one INPUT, and options as --name VALUE");
    }
}

// The one word given to `option`, or nothing when it was not given. Refuses an option given
// more than once, and an empty word with `empty` (what the option lacks).
std::optional<std::string> singleValue(const CLI::Option* option, const std::string& empty) {
    const std::vector<std::string>& values = option->results();
    if (values.empty()) return std::nullopt;
    if (values.size() > 1) {
        std::vector<std::string> shown;
        for (const std::string& value : values) shown.push_back(value.empty() ? "\"\"" : value);
        throw UsageError(option->get_name() + " is given more than once (" + joined(shown, ", ") +
                         "); give it once");
    }
    if (values[0].empty()) throw UsageError(option->get_name() + " is given " + empty);
    return values[0];
}

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Reads the number given to `option` into `value` (whole when `whole`), from `low` to
// `high`; leaves `value` when the option is not given. True when it was given.
template <class Number>
bool readNumber(const CLI::Option* option, bool whole, double low, double high, Number& value) {
    const std::string range = numberText(low) + " to " + numberText(high);
    const std::optional<std::string> text = singleValue(option, "an empty value; give " + range);
    if (!text) return false;
    const std::optional<double> number =
        whole ? std::optional<double>(decimalWhole(*text)) : decimalNumber(*text);
    if (!number) {
        throw UsageError(option->get_name() + ": '" + *text + "' is not " +
                         (whole ? "a whole number" : "a number") + "; give " + range);
    }
    if (!(*number >= low && *number <= high))
        throw UsageError(option->get_name() + ": " + *text + " is out of range; give " + range);
    value = static_cast<Number>(*number);
    return true;
}

// Reads the file name given to `option` into `name`; `dash` says what "-" stands for.
void readFileName(const CLI::Option* option, const char* dash, std::string& name) {
    name = singleValue(option, std::string("an empty name; name a file") + dash).value_or("");
}

Options readValues(const Declared& d) {
    Options o;
    const std::vector<std::string>& inputs = d.input->results();
    if (!inputs.empty() && inputs[0].empty()) {
        throw UsageError("INPUT is given an empty name; name a file, or - for standard input");
    }
    if (!inputs.empty()) o.input = inputs[0];
    readFileName(d.output, ", or - for standard output", o.output);
    readFileName(d.plot, ", or - for standard output", o.plot);
    readFileName(d.timeline, ", or - for standard input", o.timelineFile);
    readFileName(d.module, "", o.modulePath);
    o.plotScale =
        singleValue(d.plotScale, "an empty value; give linear or dbfs").value_or("linear");
    if (o.plotScale != "linear" && o.plotScale != "dbfs")
        throw UsageError("--plot-scale: '" + o.plotScale + "' is no scale; give linear or dbfs");
    for (const std::string& entry : d.at->results()) {
        if (entry.empty())
            throw UsageError(
                "--at is given an empty value; write TIME CALL VALUES, e.g. --at "
                "1.5s volume 50");
        o.at.push_back(entry);
    }
    o.channelsGiven = readNumber(d.channels, true, 1, 1024, o.channels);
    readNumber(d.latency, true, 0, 0xFFFFFFFF, o.latency);
    o.rateGiven = readNumber(d.rate, false, 1.0, kMaxFrameRate, o.rate);
    readNumber(d.rxBlock, true, 1, static_cast<double>(kMaxBlock), o.rxBlock);
    readNumber(d.txBlock, true, 1, static_cast<double>(kMaxBlock), o.txBlock);
    readNumber(d.prime, true, 0, 4096, o.prime);
    o.durationGiven = readNumber(d.duration, false, 0.001, 3600.0, o.duration);
    const char* const patternRule =
        "write 'r' and 't' only, with at least one 'r', e.g. --pattern rtt";
    o.pattern =
        singleValue(d.pattern, std::string("an empty value; ") + patternRule).value_or("rt");
    if (o.pattern.find_first_not_of("rt") != std::string::npos ||
        o.pattern.find('r') == std::string::npos) {
        throw UsageError("--pattern " + o.pattern + ": " + patternRule);
    }
    o.quiet = d.quiet->count() > 0;
    return o;
}

bool hasSpace(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// A word of a timeline entry: anything but an option, a negative number included.
bool isEntryWord(const std::string& word) {
    return word.empty() || word[0] != '-' || (word.size() > 1 && word[1] >= '0' && word[1] <= '9');
}

// A word that reads as a whole number, as the values of a call do.
bool isNumberWord(const std::string& word) {
    const size_t start = !word.empty() && word[0] == '-' ? 1 : 0;
    return word.size() > start && word.find_first_not_of("0123456789", start) == std::string::npos;
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::ostream& out) {
    CommandParser app{
        "Host simulator for the OrvaneRx2Tx module: relays a stream through the module as the "
        "host\ndoes, with script calls on a timeline, and writes the transmit stream.",
        kProgram};
    const Declared declared = declareOptions(app);
    if (parseWords(app, commandWords(args, app)) || asksForHelp(app, declared)) {
        out << app.help();
        return std::nullopt;
    }
    refuseLeftOvers(app);
    if (declared.version->count() > 0) {
        Options answer;
        answer.version = true;
        return answer;
    }
    return readValues(declared);
}

std::vector<std::string> foldTimelineArguments(const std::vector<std::string>& args) {
    std::vector<std::string> folded;
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        std::string entry;
        size_t next = i + 1;
        if (arg == "--at" && next < args.size() && isEntryWord(args[next])) {
            entry = args[next++];
        } else if (arg.rfind("--at=", 0) == 0) {
            entry = arg.substr(5);
        } else {
            folded.push_back(arg);
            ++i;
            continue;
        }
        // An entry given as one argument is complete, an empty one too. Otherwise the call's name
        // says how many values follow; after a name that is no call (a typing error), or a call
        // given without its time, the numbers that follow are taken, so that the error
        // names the whole entry.
        if (!entry.empty() && !hasSpace(entry)) {
            std::string name = entry;
            if (valueCount(entry) < 0 && next < args.size() && isEntryWord(args[next])) {
                name = args[next++];
                entry += " " + name;
            }
            const int values = valueCount(name);
            for (int v = 0;
                 v < (values < 0 ? 2 : values) && next < args.size() && isEntryWord(args[next]);
                 ++v) {
                if (values < 0 && !isNumberWord(args[next])) break;
                entry += " " + args[next++];
            }
        }
        folded.push_back("--at=" + entry);
        i = next;
    }
    folded.insert(folded.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return folded;
}

}  // namespace sim
