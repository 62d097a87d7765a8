#include "simulator/simulator.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "host/module_library.h"
#include "simulator/file_identity.h"
#include "simulator/interrupt.h"
#include "simulator/level_plot.h"
#include "simulator/module_run.h"
#include "simulator/output_file.h"
#include "simulator/stream_file.h"
#include "simulator/stream_writer.h"
#include "simulator/system_file.h"
#include "simulator/text.h"
#include "simulator/timeline.h"
#include "simulator/wav_file.h"

#ifndef ORV_SIMULATOR_VERSION
#define ORV_SIMULATOR_VERSION "unknown"
#endif

namespace sim {

namespace {

constexpr const char* kProgram = "orv-simulator";
// Inputs longer than this get a progress bar on a console.
constexpr double kProgressSeconds = 5.0;
constexpr int64_t kMaxBlock = 16 * 1024 * 1024;

struct Options {
    std::string input;
    std::string output;
    std::string plot;
    std::string plotScale = "linear";
    std::string modulePath;
    std::string timelineFile;
    int32_t channels = 4;
    int64_t latency = 3;
    double rate = 48000.0;
    int64_t rxBlock = 512;
    int64_t txBlock = 512;
    int64_t prime = 3;
    std::string pattern = "rt";
    double duration = 4.0;
    std::vector<std::string> at;
    bool quiet = false;
    bool version = false;
    bool channelsGiven = false;
    bool rateGiven = false;
    bool durationGiven = false;
};

// A failure of the command with its exit status.
struct CommandError : std::runtime_error {
    CommandError(int status, const std::string& text) : std::runtime_error(text), status(status) {}
    int status;
};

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

void useBinaryMode(std::FILE* file) {
#if defined(_WIN32)
    _setmode(_fileno(file), _O_BINARY);
#else
    (void)file;
#endif
}

// The progress bar on a console; lines of the host's output clear it first.
class Progress {
public:
    Progress(std::ostream& err, bool enabled, std::optional<uint64_t> total, double bytesPerSecond)
        : err_(err),
          enabled_(enabled),
          total_(total.value_or(0)),
          bytesPerSecond_(bytesPerSecond) {}

    void update(uint64_t fed) {
        if (!enabled_) return;
        if (total_ == 0) {
            // No length known: the stream time relayed, each tenth of a second.
            const auto tenths =
                static_cast<int64_t>(10.0 * static_cast<double>(fed) / bytesPerSecond_);
            if (tenths == shown_) return;
            shown_ = tenths;
            char text[48];
            std::snprintf(text, sizeof text, "\r%.1f s relayed",
                          static_cast<double>(tenths) / 10.0);
            err_ << text << std::flush;
        } else {
            const auto percent =
                static_cast<int64_t>(std::min<uint64_t>(fed, total_) * 100 / total_);
            if (percent == shown_) return;
            shown_ = percent;
            const auto filled = static_cast<size_t>(percent * kBarWidth / 100);
            err_ << "\r[" << std::string(filled, '#') << std::string(kBarWidth - filled, '.')
                 << "] " << percent << "%" << std::flush;
        }
        visible_ = true;
    }

    void clear() {
        if (!visible_) return;
        err_ << "\r" << std::string(kBarWidth + 8, ' ') << "\r" << std::flush;
        visible_ = false;
        shown_ = -1;
    }

private:
    static constexpr size_t kBarWidth = 40;
    std::ostream& err_;
    bool enabled_;
    uint64_t total_;
    double bytesPerSecond_;
    bool visible_ = false;
    int64_t shown_ = -1;
};

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Accepts a number from `low` to `high` (whole when `whole`), with a message in the
// command's own words otherwise.
CLI::Validator within(double low, double high, bool whole) {
    const std::string range = numberText(low) + " to " + numberText(high);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            const bool number =
                !text.empty() && end == text.c_str() + text.size() &&
                (!whole || text.find_first_not_of("+-0123456789") == std::string::npos);
            if (!number)
                return "'" + text + "' is not " + (whole ? "a whole number" : "a number") +
                       "; give " + range;
            if (!(value >= low && value <= high)) return text + " is out of range; give " + range;
            return "";
        },
        "", "within");
}

// The message of a command-line error in the command's own words.
std::string parseErrorText(const CLI::ParseError& error) {
    std::string text = error.what();
    const std::string extra = "The following argument was not expected: ";
    const std::string extras = "The following arguments were not expected: ";
    if (text.rfind(extra, 0) == 0 || text.rfind(extras, 0) == 0) {
        const std::string words = text.substr(text.find(": ") + 2);
        if (!words.empty() && words[0] == '-') return "unknown option " + words;
        return "unexpected argument " + words + "; give one INPUT, and options as --name VALUE";
    }
    const size_t required = text.find(": 1 required ");
    if (required != std::string::npos && text.size() > 8 &&
        text.compare(text.size() - 8, 8, " missing") == 0) {
        return text.substr(0, required) + " needs a value";
    }
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Parses the command line; returns false when --help or --version was answered.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::ostream& out) {
    CLI::App app{
        "Host simulator for the OrvaneRx2Tx module: relays a stream through the module as the "
        "host\ndoes, with script calls on a timeline, and writes the transmit stream.",
        kProgram};
    // File names are never options: a path such as /home/me/in.wav stays a path on Windows too.
    app.allow_windows_style_options(false);
    app.footer(kFooter);
    app.get_formatter()->column_width(34);
    CLI::Option* input =
        app.add_option("INPUT", o.input,
                       "Input stream: a 16-bit PCM stereo WAV file or raw bytes, - for standard "
                       "input (default: test signal)")
            ->type_name("FILE");
    CLI::Option* output = app.add_option("-o,--output", o.output,
                                         "Transmit stream output file, - for standard output "
                                         "(default: orvane-out.wav, or .raw)")
                              ->type_name("FILE");
    CLI::Option* plot = app.add_option("--plot", o.plot,
                                       "Write an SVG picture of input and output levels over time")
                            ->type_name("FILE.svg");
    app.add_option("--plot-scale", o.plotScale,
                   "Level scale of the picture: linear (default) or dbfs")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "linear" || text == "dbfs"
                           ? ""
                           : "'" + text + "' is no scale; give linear or dbfs";
            },
            "", "scale"))
        ->option_text("SCALE");
    app.add_option("--at", o.at, "Script call on the timeline (see Timeline below)")
        ->option_text("TIME CALL VALUES")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* timeline = app.add_option("--timeline", o.timelineFile,
                                           "Timeline file: one entry per line as --at takes it")
                                ->type_name("FILE");
    CLI::Option* module = app.add_option("--module", o.modulePath,
                                         "Module to load (default: the module beside this program)")
                              ->type_name("FILE");
    CLI::Option* channels =
        app.add_option("-c,--channels", o.channels,
                       "Synchronous channels of a raw stream, 1 to 1024 (default 4)")
            ->check(within(1, 1024, true))
            ->option_text("N");
    app.add_option("--latency", o.latency,
                   "Latency passed to Open (default 3); the module refuses more than 3: Open fails "
                   "and the run exits 1")
        ->check(within(0, 0xFFFFFFFF, true))
        ->option_text("N");
    CLI::Option* rate =
        app.add_option("--rate", o.rate,
                       "Frames per second of a raw stream or the test signal (default 48000)")
            ->check(within(1.0, kMaxFrameRate, false))
            ->option_text("HZ");
    app.add_option("--rx-block", o.rxBlock, "Bytes per receive block, at least 1 (default 512)")
        ->check(within(1, static_cast<double>(kMaxBlock), true))
        ->option_text("BYTES");
    app.add_option("--tx-block", o.txBlock, "Bytes per transmit buffer, at least 1 (default 512)")
        ->check(within(1, static_cast<double>(kMaxBlock), true))
        ->option_text("BYTES");
    app.add_option("--prime", o.prime,
                   "Transmit buffers handed in before the first receive block (default 3)")
        ->check(within(0, 4096, true))
        ->option_text("N");
    app.add_option("--pattern", o.pattern,
                   "Interleaving of 'r' and 't' repeated after priming (default rt)")
        ->option_text("STEPS");
    CLI::Option* duration =
        app.add_option("--duration", o.duration, "Seconds of the test signal (default 4)")
            ->check(within(0.001, 3600.0, false))
            ->option_text("SECONDS");
    app.add_flag("-q,--quiet", o.quiet, "Print warnings, errors and the summary only");
    app.add_flag("--version", o.version, "Print the simulator's version and exit");

    std::vector<std::string> reversed = foldTimelineArguments(args);
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return false;
    } catch (const CLI::ParseError& e) {
        throw CommandError(kExitUsage, parseErrorText(e));
    }
    if (o.version) {
        out << kProgram << " " << simulatorVersion() << "\n";
        return false;
    }
    // A name given empty (an unset variable in a script) names no file.
    const struct {
        CLI::Option* option;
        const std::string& value;
        const char* name;
        const char* dash;
    } names[] = {{input, o.input, "INPUT", ", or - for standard input"},
                 {output, o.output, "--output", ", or - for standard output"},
                 {plot, o.plot, "--plot", ", or - for standard output"},
                 {timeline, o.timelineFile, "--timeline", ", or - for standard input"},
                 {module, o.modulePath, "--module", ""}};
    for (const auto& name : names) {
        if (name.option->count() > 0 && name.value.empty()) {
            throw CommandError(kExitUsage, std::string(name.name) +
                                               " is given an empty name; name a file" + name.dash);
        }
    }
    o.channelsGiven = channels->count() > 0;
    o.rateGiven = rate->count() > 0;
    o.durationGiven = duration->count() > 0;
    if (o.pattern.empty() || o.pattern.find_first_not_of("rt") != std::string::npos ||
        o.pattern.find('r') == std::string::npos) {
        throw CommandError(
            kExitUsage, "--pattern " + o.pattern +
                            ": write 'r' and 't' only, with at least one 'r', e.g. --pattern rtt");
    }
    return true;
}

// The whole of `file`, read until its end.
std::string readAll(std::FILE* file, const std::string& name) {
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    if (std::ferror(file) != 0) {
        stopIfInterrupted();
        throw CommandError(kExitFailed,
                           "cannot read the timeline file " + name + ": " + std::strerror(errno));
    }
    return text;
}

std::string timelineText(const Options& o, const Console& console) {
    if (o.timelineFile == "-") return readAll(console.input, "standard input");
    const PathInfo info = pathInfo(o.timelineFile);
    if (info.type == PathInfo::Type::Directory) {
        throw CommandError(kExitFailed, "cannot read the timeline file " + o.timelineFile +
                                            ": it is a directory; name a file");
    }
    SystemError error;
    std::FILE* file = openForReading(o.timelineFile, error);
    if (file == nullptr) {
        throw CommandError(kExitFailed, "cannot read the timeline file " + o.timelineFile + ": " +
                                            reasonText(error));
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    return readAll(file, o.timelineFile);
}

std::vector<ScriptCall> readTimeline(const Options& o, const Console& console) {
    std::vector<std::string> entries;
    try {
        if (!o.timelineFile.empty()) {
            std::istringstream in(timelineText(o, console));
            entries =
                readTimelineFile(in, o.timelineFile == "-" ? "standard input" : o.timelineFile);
        }
        entries.insert(entries.end(), o.at.begin(), o.at.end());
        return parseTimeline(entries);
    } catch (const std::invalid_argument& e) {
        throw CommandError(kExitUsage, e.what());
    }
}

struct NamedFile {
    const char* role;  // as the error names it
    std::string name;
    std::string shown;  // the name, or which standard stream "-" stands for
    FileIdentity identity;
};

NamedFile named(const char* role, const std::string& name, std::FILE* standard,
                const char* standardName) {
    if (name == "-") return NamedFile{role, name, standardName, identifyStream(standard)};
    return NamedFile{role, name, name, identifyPath(name)};
}

// Refuses outputs that would overwrite an input or each other, by the files' identity.
void checkOutputsApart(const std::vector<NamedFile>& inputs,
                       const std::vector<NamedFile>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& output = outputs[i];
        for (const NamedFile& input : inputs) {
            if (!(output.identity == input.identity)) continue;
            throw CommandError(kExitUsage,
                               std::string(output.role) + " " + output.shown + " is " + input.role +
                                   " " + input.shown +
                                   (output.name == input.name ? "" : " under another name") +
                                   "; name another file for the output");
        }
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            const NamedFile& other = outputs[j];
            if (output.name == "-" && other.name == "-") {
                throw CommandError(kExitUsage,
                                   std::string(output.role) + " and " + other.role +
                                       " both name standard output; give one of them a file");
            }
            if (output.identity == other.identity) {
                throw CommandError(kExitUsage, std::string(output.role) + " " + output.name +
                                                   " and " + other.role + " " + other.name +
                                                   " name the same file; name two files");
            }
        }
    }
}

void printSummary(const RunReport& report, std::ostream& out) {
    out << "Summary\n"
        << "  receive blocks in:        " << report.rxBlocksIn << " ("
        << counted(report.rxBytesIn, "byte") << "), " << report.rxBlocksReturned << " returned\n"
        << "  transmit buffers in:      " << report.txBuffersIn << ", " << report.txReturnedWithData
        << " returned with data (" << counted(report.txBytesOut, "byte") << "), "
        << report.txReturnedEmpty << " returned empty\n"
        << "  pre-buffer starts:        " << report.starts.size()
        << " (OnMostStartTxStream calls)\n";
    if (report.txBytesOut < report.rxBytesIn) {
        out << "  received but not sent:    "
            << counted(report.rxBytesIn - report.txBytesOut, "byte")
            << " (held back for pre-buffering when the stream stopped)\n";
    }
    out << "  buffers held at the end:  " << report.heldAtEnd << "\n";
}

// One run of the command, step by step: what the user named, the input, the outputs, the
// relay through the module, and the outputs put in place.
class Run {
public:
    Run(const Options& o, const Console& console)
        : o_(o),
          console_(console),
          out_(o.output == "-" || o.plot == "-" ? console.err : console.out) {}

    int execute() {
        checkNames();
        timeline_ = readTimeline(o_, console_);
        openInput();
        openOutputs();
        printSettings();
        relay();
        reportAfterRelay();
        writePlot();
        printSummary(report_, out_);
        const bool faulty = reportFaults();
        commit();
        return faulty ? kExitFailed : kExitOk;
    }

private:
    // The input's name in messages.
    std::string inputName() const {
        return o_.input == "-" ? std::string("standard input") : o_.input;
    }

    void note(const std::string& text) {
        if (!o_.quiet) console_.err << kProgram << ": note: " << text << "\n";
    }

    void warn(const std::string& text) {
        console_.err << kProgram << ": warning: " << escapedForLine(text) << "\n";
    }

    // Standard input taken once, a module to load, and outputs that overwrite no input.
    void checkNames() {
        if (o_.input == "-" && o_.timelineFile == "-") {
            throw CommandError(
                kExitUsage,
                "INPUT - and --timeline - both read standard input; give the timeline as a file");
        }
        if (o_.input == "-" && console_.inputIsTerminal) {
            throw CommandError(
                kExitUsage,
                "INPUT - reads standard input, which is a terminal; pipe a stream in "
                "(cat in.wav | orv-simulator - ...) or name the file");
        }
        modulePath_ = o_.modulePath.empty() ? standin::ModuleLibrary::defaultPath() : o_.modulePath;
        // A WAV input is the four-channel stream, as is a raw one unless --channels says otherwise.
        outputPath_ = !o_.output.empty() ? o_.output
                      : o_.channels == 4 ? "orvane-out.wav"
                                         : "orvane-out.raw";
        std::vector<NamedFile> inputs;
        if (!o_.input.empty())
            inputs.push_back(named("the input", o_.input, console_.input, "standard input"));
        if (!o_.timelineFile.empty()) {
            inputs.push_back(
                named("the timeline file", o_.timelineFile, console_.input, "standard input"));
        }
        inputs.push_back(named("the module", modulePath_, console_.input, "standard input"));
        std::vector<NamedFile> outputs{named(o_.output.empty() ? "the default output" : "--output",
                                             outputPath_, console_.output, "standard output")};
        if (!o_.plot.empty())
            outputs.push_back(named("--plot", o_.plot, console_.output, "standard output"));
        checkOutputsApart(inputs, outputs);
    }

    void openInput() {
        StreamFormat raw;
        raw.channels = o_.channels;
        raw.frameRate = o_.rate;
        if (o_.input.empty()) {
            if (o_.channelsGiven && o_.channels != 4) {
                throw CommandError(
                    kExitUsage,
                    "the built-in test signal is a four-channel stream; give an INPUT for "
                    "--channels " +
                        std::to_string(o_.channels));
            }
            source_ = testSignal(o_.duration, o_.rate);
        } else {
            if (o_.durationGiven) note("--duration applies to the test signal only");
            try {
                if (o_.input == "-") {
                    useBinaryMode(console_.input);
                    source_ = openStandardInput(
                        std::make_unique<ByteInput>(console_.input, false,
                                                    identifyStream(console_.input).known,
                                                    "standard input"),
                        raw);
                } else {
                    source_ = openStreamFile(o_.input, raw);
                }
            } catch (const std::runtime_error& e) {
                throw CommandError(kExitFailed, e.what());
            }
        }
        checkStream();
    }

    // The stream and the output agree: data to relay, and a WAV output of a four-channel
    // stream.
    void checkStream() {
        if (source_->isWav()) {
            if (o_.channelsGiven && o_.channels != 4) {
                throw CommandError(kExitUsage,
                                   "a WAV input is the four-channel stream; --channels " +
                                       std::to_string(o_.channels) + " needs a raw input");
            }
            if (o_.rateGiven) note("--rate is taken from the WAV file");
        }
        for (const std::string& warning : source_->takeWarnings()) warn(warning);
        if (source_->atEnd())
            throw CommandError(kExitFailed,
                               inputName() + " holds no stream data; there is nothing to relay");
        const StreamFormat& format = source_->format();
        // The form follows the name the system gives the file, not the one typed.
        wavOutput_ = outputPath_ == "-" ? source_->isWav() || o_.input.empty()
                                        : hasWavExtension(createdName(outputPath_));
        if (wavOutput_ && format.channels != 4) {
            throw CommandError(kExitUsage,
                               "WAV output needs the four-channel stream; name the output " +
                                   outputPath_ + " without .wav for raw bytes");
        }
        if (format.channels == 4 && (o_.rxBlock % 4 != 0 || o_.txBlock % 4 != 0)) {
            note("blocks that are not whole frames of 4 bytes split frames between pieces");
        }
    }

    void openOutputs() {
        if (outputPath_ == "-" || o_.plot == "-") useBinaryMode(console_.output);
        try {
            outputFile_.emplace(outputPath_, console_.output);
            if (!o_.plot.empty()) plotFile_.emplace(o_.plot, console_.output);
        } catch (const OutputRefused& e) {
            throw CommandError(kExitUsage, e.what());
        }
        const auto sayRenamed = [&](const std::string& typed, const OutputFile& output) {
            if (typed == "-" || output.name() == typed) return;
            note("Windows drops the dots and blanks that end a name: '" + typed +
                 "' is written as " + output.name());
        };
        sayRenamed(outputPath_, *outputFile_);
        if (plotFile_) sayRenamed(o_.plot, *plotFile_);
        const std::optional<uint64_t> expected = source_->expectedBytes();
        writer_.emplace(*outputFile_, wavOutput_, source_->format().frameRate, expected,
                        !source_->isStream());
    }

    std::string describeInput() const {
        const StreamFormat& format = source_->format();
        std::string text = o_.input.empty()
                               ? "built-in test signal (440 Hz left, 660 Hz right, -6 dBFS)"
                               : inputName();
        const std::optional<uint64_t> expected = source_->expectedBytes();
        if (source_->isStream()) {
            text += ", length not known in advance";
        } else if (expected) {
            text += ", " + formatSeconds(secondsAt(*expected, format.channels, format.frameRate)) +
                    ", " + counted(*expected, "byte");
        }
        char details[96];
        std::snprintf(details, sizeof details, " at %g frames/s", format.frameRate);
        return text + ", " + counted(static_cast<uint64_t>(format.channels), "channel") + details;
    }

    void printSettings() {
        settings_.modulePath = modulePath_;
        settings_.channels = source_->format().channels;
        settings_.latency = static_cast<uint32_t>(o_.latency);
        settings_.rxBlock = static_cast<uint32_t>(o_.rxBlock);
        settings_.txBlock = static_cast<uint32_t>(o_.txBlock);
        settings_.primeBuffers = static_cast<uint32_t>(o_.prime);
        settings_.pattern = o_.pattern;
        settings_.timeline = timeline_;
        if (o_.quiet) return;
        out_ << "Module: " << settings_.modulePath << "\n"
             << "Input:  " << describeInput() << "\n"
             << "Stream: " << counted(static_cast<uint64_t>(settings_.channels), "channel")
             << ", latency " << settings_.latency << ", receive blocks of "
             << counted(settings_.rxBlock, "byte") << ", transmit buffers of "
             << counted(settings_.txBlock, "byte") << ", "
             << counted(settings_.primeBuffers, "transmit buffer") << " first, then pattern "
             << settings_.pattern << "\n"
             << std::flush;
    }

    // The session with the module, the stream passing to the output and the level meters.
    void relay() {
        const StreamFormat& format = source_->format();
        const std::optional<uint64_t> total =
            source_->isStream() ? std::nullopt : source_->expectedBytes();
        const double bytesPerSecond = format.frameRate * frameBytes(format.channels);
        const bool longRun =
            !total || static_cast<double>(*total) / bytesPerSecond > kProgressSeconds;
        Progress progress(console_.err, console_.progress && !o_.quiet && longRun, total,
                          bytesPerSecond);
        if (plotFile_) {
            const uint64_t expectedFrames =
                source_->expectedBytes().value_or(0) / frameBytes(format.channels);
            inputLevels_.emplace(format.channels, expectedFrames);
            outputLevels_.emplace(format.channels, expectedFrames);
        }
        RunListener listener;
        listener.line = [&](const std::string& line) {
            if (o_.quiet) return;
            progress.clear();
            out_ << line << "\n";
        };
        listener.progress = [&](uint64_t fed) {
            stopIfInterrupted();
            progress.update(fed);
        };
        listener.received = [&](const uint8_t* data, size_t size) {
            if (inputLevels_) inputLevels_->add(data, size);
        };
        listener.sent = [&](const uint8_t* data, size_t size) {
            if (outputLevels_) outputLevels_->add(data, size);
            writer_->write(data, size);
        };
        try {
            report_ = runModule(settings_, *source_, listener);
        } catch (const ModuleLoadError& e) {
            progress.clear();
            std::string reason = e.what();
            if (!reason.empty() && reason.back() == '.') reason.pop_back();
            throw CommandError(kExitFailed, reason +
                                                "; --module takes a build of the module, such as " +
                                                standin::ModuleLibrary::defaultPath());
        } catch (...) {
            progress.clear();
            throw;
        }
        progress.clear();
    }

    void reportAfterRelay() {
        stopIfInterrupted();
        for (const std::string& warning : source_->takeWarnings()) warn(warning);
        for (const ScriptCall& call : report_.notReached) {
            warn(describeCall(call) + " at " + formatSeconds(call.seconds) +
                 " was not made: the input ends first");
        }
        const std::string headerWarning = writer_->finish();
        if (!headerWarning.empty()) warn(headerWarning);
    }

    void writePlot() {
        if (!plotFile_) return;
        PlotOptions plot;
        plot.title =
            "OrvaneRx2Tx relay: " + (o_.input.empty() ? std::string("test signal") : inputName());
        plot.channels = source_->format().channels;
        plot.frameRate = source_->format().frameRate;
        plot.scale = o_.plotScale == "dbfs" ? LevelScale::Dbfs : LevelScale::Linear;
        const std::string svg = levelPlotSvg(*inputLevels_, *outputLevels_, report_, plot);
        plotFile_->append(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
    }

    // Reports what the module did wrong with buffers; true when it did.
    bool reportFaults() {
        const bool faulty = report_.faultCount != 0 || report_.heldAtEnd != 0;
        for (const std::string& fault : report_.faults)
            console_.err << kProgram << ": error: " << fault << "\n";
        if (report_.faultCount > report_.faults.size()) {
            console_.err << kProgram << ": error: ... and "
                         << report_.faultCount - report_.faults.size() << " more buffer faults\n";
        }
        if (report_.heldAtEnd != 0) {
            console_.err << kProgram << ": error: the module still held "
                         << counted(report_.heldAtEnd, "buffer") << " at the end\n";
        }
        return faulty;
    }

    // The outputs in place together, then the lines that say so. A faulty module's outputs
    // are kept too, for inspection.
    void commit() {
        std::vector<OutputFile*> outputs{&*outputFile_};
        if (plotFile_) outputs.push_back(&*plotFile_);
        commitOutputs(outputs);
        const StreamFormat& format = source_->format();
        out_ << "Wrote " << outputFile_->name() << " ("
             << formatSeconds(secondsAt(writer_->bytes(), format.channels, format.frameRate))
             << ", " << counted(writer_->bytes(), "byte") << ")\n";
        if (plotFile_) out_ << "Wrote " << plotFile_->name() << "\n";
    }

    const Options& o_;
    const Console& console_;
    std::ostream& out_;  // the host's output and the summary
    std::string modulePath_;
    std::string outputPath_;
    std::vector<ScriptCall> timeline_;
    std::unique_ptr<StreamSource> source_;
    bool wavOutput_ = false;
    std::optional<OutputFile> outputFile_;
    std::optional<OutputFile> plotFile_;
    std::optional<StreamWriter> writer_;
    RunSettings settings_;
    std::optional<LevelMeter> inputLevels_;
    std::optional<LevelMeter> outputLevels_;
    RunReport report_;
};

int run(const std::vector<std::string>& args, const Console& console) {
    Options o;
    if (!parseOptions(args, o, console.out)) return kExitOk;
    try {
        return Run(o, console).execute();
    } catch (const CommandError&) {
        throw;
    } catch (const StreamTooLong& e) {
        // Before relaying or while the stream passes, the same mistake of the command line.
        throw CommandError(kExitUsage, e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw CommandError(kExitFailed, e.what());
    }
}

}  // namespace

const char* simulatorVersion() { return ORV_SIMULATOR_VERSION; }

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
        // An entry given as one argument is complete. Otherwise the call's name says how
        // many values follow; after a name that is no call (a typing error), or a call
        // given without its time, the numbers that follow are taken, so that the error
        // names the whole entry.
        if (!hasSpace(entry)) {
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

int runSimulator(const std::vector<std::string>& args, const Console& console) {
    InterruptWatch watch;
    const auto error = [&](const std::string& text) {
        console.err << kProgram << ": error: " << escapedForLine(text) << "\n";
    };
    try {
        return run(args, console);
    } catch (const CommandError& e) {
        error(std::string(e.what()) + (e.status == kExitUsage ? " (see --help)" : ""));
        return e.status;
    } catch (const Interrupted& e) {
        console.out.flush();
        console.err << kProgram << ": interrupted\n";
        return e.status;
    } catch (const OutputClosed&) {
        console.out.flush();
        return kExitPipeClosed;
    } catch (const std::bad_alloc&) {
        error("out of memory");
    } catch (const std::exception& e) {
        error(e.what());
    }
    return kExitFailed;
}

}  // namespace sim
