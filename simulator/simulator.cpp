#include "simulator/simulator.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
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
#include "simulator/level_plot.h"
#include "simulator/module_run.h"
#include "simulator/output_file.h"
#include "simulator/stream_file.h"
#include "simulator/timeline.h"

#ifndef ORV_SIMULATOR_VERSION
#define ORV_SIMULATOR_VERSION "unknown"
#endif

namespace sim {

namespace {

constexpr const char* kProgram = "orv-simulator";
// Inputs longer than this get a progress bar on a console.
constexpr double kProgressSeconds = 5.0;
constexpr int64_t kMaxBlock = 16 * 1024 * 1024;
constexpr size_t kStagingBytes = 64 * 1024;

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
  raw stream as for a file. Without INPUT the built-in test signal is used: --duration
  seconds of 440 Hz left and 660 Hz right at -6 dBFS.
  The output is a WAV file when its name ends in .wav (four-channel streams only), else
  raw bytes. -o - writes to standard output in the input's form: a WAV stream for a WAV
  input or the test signal, raw bytes for a raw input; --plot - writes the picture there.
  The host's output and the summary then go to standard error. An output may name no
  input (the stream, the timeline file, the module) and not the other output.
  Outputs appear whole when the run ends, or not at all.

Examples:
  orv-simulator --at 1s volume 50 --at 2s mute 1 0 --at 3s mute 0 0 --plot levels.svg
  orv-simulator speech.wav -o relayed.wav --at 0.5s mute 1 2 --at 1.5s mute 0 2
  orv-simulator capture.raw --channels 6 -o relayed.raw
  some-recorder | orv-simulator - -o - --timeline plan.txt | some-player

Exit status: 0 success; 1 the run failed: bad input, an output that cannot be written, or
a module that cannot be loaded or refuses the streams (no output is written), or a module
that lost, kept, returned twice, altered or wrote out of bounds of a buffer (the outputs
are written for inspection); 2 bad command line, or an output that names an input.)";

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

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string counted(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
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
        : err_(err), enabled_(enabled), total_(total.value_or(0)), bytesPerSecond_(bytesPerSecond) {}

    void update(uint64_t fed) {
        if (!enabled_) return;
        if (total_ == 0) {
            // No length known: the stream time relayed, each tenth of a second.
            const auto tenths = static_cast<int64_t>(10.0 * static_cast<double>(fed) / bytesPerSecond_);
            if (tenths == shown_) return;
            shown_ = tenths;
            char text[48];
            std::snprintf(text, sizeof text, "\r%.1f s relayed", static_cast<double>(tenths) / 10.0);
            err_ << text << std::flush;
        } else {
            const auto percent = static_cast<int64_t>(std::min<uint64_t>(fed, total_) * 100 / total_);
            if (percent == shown_) return;
            shown_ = percent;
            const auto filled = static_cast<size_t>(percent * kBarWidth / 100);
            err_ << "\r[" << std::string(filled, '#') << std::string(kBarWidth - filled, '.') << "] " << percent
                 << "%" << std::flush;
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

// Writes the transmit stream as it comes: raw bytes, or a WAV file whose samples turn
// little-endian (a sample may be split between two transmit buffers). The WAV header gives
// the expected length and is corrected at the end where the output can go back; on a pipe
// a wrong length is reported.
class StreamWriter {
public:
    StreamWriter(OutputFile& file, bool wav, double frameRate, std::optional<uint64_t> expected)
        : file_(file), wav_(wav), frameRate_(frameRate), staging_(kStagingBytes) {
        if (!wav_) return;
        // A stream of unknown length gets the largest size, which readers take for "to the end".
        lengthKnown_ = expected.has_value();
        headerSize_ = static_cast<uint32_t>(std::min<uint64_t>(expected.value_or(kMaxWavData), kMaxWavData));
        file_.append(wavHeader(headerSize_, frameRate_));
    }

    void write(const uint8_t* data, size_t size) {
        bytes_ += size;
        if (!wav_) {
            file_.append(data, size);
            return;
        }
        size_t at = 0;
        size_t used = 0;
        if (held_ && size > 0) {
            staging_[used++] = data[at++];
            staging_[used++] = high_;
            held_ = false;
        }
        while (size - at >= 2) {
            const size_t pairs = std::min((size - at) / 2, (staging_.size() - used) / 2);
            for (size_t i = 0; i < pairs; ++i, at += 2, used += 2) {
                staging_[used] = data[at + 1];
                staging_[used + 1] = data[at];
            }
            if (used == staging_.size()) {
                file_.append(staging_.data(), used);
                used = 0;
            }
        }
        if (at < size) {
            high_ = data[at];
            held_ = true;
        }
        file_.append(staging_.data(), used);
    }

    // Ends the stream; returns a warning when its WAV header could not be corrected.
    std::string finish() {
        if (!wav_) return "";
        if (held_) file_.append(&high_, 1);
        if (bytes_ % 2 != 0) file_.append(std::vector<uint8_t>{0});
        if (bytes_ == headerSize_) return "";
        if (bytes_ > kMaxWavData) {
            return file_.name() + ": the transmit stream is too long for a WAV header (" + counted(bytes_, "byte") +
                   "); the header gives " + std::to_string(headerSize_);
        }
        const auto actual = static_cast<uint32_t>(bytes_);
        if (file_.rewrite(0, wavHeader(actual, frameRate_)) || !lengthKnown_) return "";
        return file_.name() + ": the WAV header gives " + counted(headerSize_, "data byte") + " but " +
               std::to_string(bytes_) + " followed, and a pipe cannot go back to correct it";
    }

    uint64_t bytes() const { return bytes_; }

private:
    OutputFile& file_;
    bool wav_;
    double frameRate_;
    std::vector<uint8_t> staging_;
    bool lengthKnown_ = false;
    uint32_t headerSize_ = 0;
    uint64_t bytes_ = 0;
    bool held_ = false;  // a sample's high byte waits for its low byte
    uint8_t high_ = 0;
};

// Parses the command line; returns false when --help or --version was answered.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::ostream& out) {
    CLI::App app{"Host simulator for the OrvaneRx2Tx module: relays a stream through the module as the host\n"
                 "does, with script calls on a timeline, and writes the transmit stream.",
                 kProgram};
    // File names are never options: a path such as /home/me/in.wav stays a path on Windows too.
    app.allow_windows_style_options(false);
    app.footer(kFooter);
    app.get_formatter()->column_width(34);
    app.add_option("INPUT", o.input,
                   "Input stream: a 16-bit PCM stereo WAV file or raw bytes, - for standard input "
                   "(default: test signal)")
        ->type_name("FILE");
    app.add_option("-o,--output", o.output,
                   "Transmit stream output file, - for standard output (default: orvane-out.wav, or .raw)")
        ->type_name("FILE");
    app.add_option("--plot", o.plot, "Write an SVG picture of input and output levels over time")->type_name("FILE.svg");
    app.add_option("--plot-scale", o.plotScale, "Level scale of the picture: linear (default) or dbfs")
        ->check(CLI::IsMember({"linear", "dbfs"}))
        ->option_text("SCALE");
    app.add_option("--at", o.at, "Script call on the timeline (see Timeline below)")
        ->option_text("TIME CALL VALUES")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--timeline", o.timelineFile, "Timeline file: one entry per line as --at takes it")
        ->type_name("FILE");
    app.add_option("--module", o.modulePath, "Module to load (default: the module beside this program)")->type_name("FILE");
    CLI::Option* channels =
        app.add_option("-c,--channels", o.channels, "Synchronous channels of a raw stream, 1 to 1024 (default 4)")
            ->check(CLI::Range(1, 1024))
            ->option_text("N");
    app.add_option("--latency", o.latency, "Latency passed to Open (default 3; the module takes 0 to 3)")
        ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFF}))
        ->option_text("N");
    CLI::Option* rate = app.add_option("--rate", o.rate, "Frames per second of a raw stream or the test signal (default 48000)")
                            ->check(CLI::Range(1.0, 1.0e6))
                            ->option_text("HZ");
    app.add_option("--rx-block", o.rxBlock, "Bytes per receive block, at least 1 (default 512)")
        ->check(CLI::Range(int64_t{1}, kMaxBlock))
        ->option_text("BYTES");
    app.add_option("--tx-block", o.txBlock, "Bytes per transmit buffer, at least 1 (default 512)")
        ->check(CLI::Range(int64_t{1}, kMaxBlock))
        ->option_text("BYTES");
    app.add_option("--prime", o.prime, "Transmit buffers handed in before the first receive block (default 3)")
        ->check(CLI::Range(int64_t{0}, int64_t{4096}))
        ->option_text("N");
    app.add_option("--pattern", o.pattern, "Interleaving of 'r' and 't' repeated after priming (default rt)")
        ->option_text("STEPS");
    CLI::Option* duration = app.add_option("--duration", o.duration, "Seconds of the test signal (default 4)")
                                ->check(CLI::Range(0.001, 3600.0))
                                ->option_text("SECONDS");
    app.add_flag("-q,--quiet", o.quiet, "Print errors and the summary only");
    app.add_flag("--version", o.version, "Print the simulator's version and exit");

    std::vector<std::string> reversed = foldTimelineArguments(args);
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return false;
    } catch (const CLI::ParseError& e) {
        throw CommandError(kExitUsage, e.what());
    }
    if (o.version) {
        out << kProgram << " " << simulatorVersion() << "\n";
        return false;
    }
    o.channelsGiven = channels->count() > 0;
    o.rateGiven = rate->count() > 0;
    o.durationGiven = duration->count() > 0;
    if (o.pattern.empty() || o.pattern.find_first_not_of("rt") != std::string::npos ||
        o.pattern.find('r') == std::string::npos) {
        throw CommandError(kExitUsage, "--pattern " + o.pattern +
                                           ": write 'r' and 't' only, with at least one 'r', e.g. --pattern rtt");
    }
    return true;
}

std::vector<ScriptCall> readTimeline(const Options& o, const Console& console) {
    std::vector<std::string> entries;
    try {
        if (o.timelineFile == "-") {
            std::string text;
            char chunk[4096];
            for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, console.input)) > 0;) text.append(chunk, got);
            std::istringstream in(text);
            entries = readTimelineFile(in, "standard input");
        } else if (!o.timelineFile.empty()) {
            std::ifstream in(o.timelineFile);
            if (!in) {
                throw CommandError(kExitFailed, "cannot read the timeline file " + o.timelineFile + ": " +
                                                    std::strerror(errno));
            }
            entries = readTimelineFile(in, o.timelineFile);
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

NamedFile named(const char* role, const std::string& name, std::FILE* standard, const char* standardName) {
    if (name == "-") return NamedFile{role, name, standardName, identifyStream(standard)};
    return NamedFile{role, name, name, identifyPath(name)};
}

// Refuses outputs that would overwrite an input or each other, by the files' identity.
void checkOutputsApart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& output = outputs[i];
        for (const NamedFile& input : inputs) {
            if (!(output.identity == input.identity)) continue;
            throw CommandError(kExitUsage, std::string(output.role) + " " + output.shown + " is " + input.role +
                                               " " + input.shown +
                                               (output.name == input.name ? "" : " under another name") +
                                               "; name another file for the output");
        }
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            const NamedFile& other = outputs[j];
            if (output.name == "-" && other.name == "-") {
                throw CommandError(kExitUsage, std::string(output.role) + " and " + other.role +
                                                   " both name standard output; give one of them a file");
            }
            if (output.identity == other.identity) {
                throw CommandError(kExitUsage, std::string(output.role) + " " + output.name + " and " + other.role +
                                                   " " + other.name + " name the same file; name two files");
            }
        }
    }
}

std::unique_ptr<StreamSource> openInput(const Options& o, const Console& console, std::ostream& notes) {
    StreamFormat raw;
    raw.channels = o.channels;
    raw.frameRate = o.rate;
    if (o.input.empty()) {
        if (o.channelsGiven && o.channels != 4) {
            throw CommandError(kExitUsage, "the built-in test signal is a four-channel stream; give an INPUT for --channels " +
                                               std::to_string(o.channels));
        }
        return testSignal(o.duration, o.rate);
    }
    if (o.durationGiven) notes << kProgram << ": note: --duration applies to the test signal only\n";
    std::unique_ptr<StreamSource> source;
    try {
        if (o.input == "-") {
            useBinaryMode(console.input);
            source = openStream(console.input, false, identifyStream(console.input).known, "standard input", raw);
        } else {
            source = openStreamFile(o.input, raw);
        }
    } catch (const std::runtime_error& e) {
        throw CommandError(kExitFailed, e.what());
    }
    if (source->isWav()) {
        if (o.channelsGiven && o.channels != 4) {
            throw CommandError(kExitUsage, "a WAV input is the four-channel stream; --channels " + std::to_string(o.channels) +
                                               " needs a raw input");
        }
        if (o.rateGiven) notes << kProgram << ": note: --rate is taken from the WAV file\n";
    }
    return source;
}

std::string describeInput(const Options& o, const StreamSource& source) {
    const StreamFormat& format = source.format();
    std::string text = o.input.empty() ? "built-in test signal (440 Hz left, 660 Hz right, -6 dBFS)"
                       : o.input == "-" ? "standard input"
                                        : o.input;
    if (source.expectedBytes()) {
        text += ", " + formatSeconds(secondsAt(*source.expectedBytes(), format.channels, format.frameRate)) + ", " +
                counted(*source.expectedBytes(), "byte");
    }
    char details[96];
    std::snprintf(details, sizeof details, " at %g frames/s", format.frameRate);
    return text + ", " + counted(static_cast<uint64_t>(format.channels), "channel") + details;
}

void printSummary(const RunReport& report, std::ostream& out) {
    out << "Summary\n"
        << "  receive blocks in:        " << report.rxBlocksIn << " (" << counted(report.rxBytesIn, "byte") << "), "
        << report.rxBlocksReturned << " returned\n"
        << "  transmit buffers in:      " << report.txBuffersIn << ", " << report.txReturnedWithData
        << " returned with data (" << counted(report.txBytesOut, "byte") << "), " << report.txReturnedEmpty
        << " returned empty\n"
        << "  pre-buffer starts:        " << report.starts.size() << " (OnMostStartTxStream calls)\n";
    if (report.txBytesOut < report.rxBytesIn) {
        out << "  received but not sent:    " << counted(report.rxBytesIn - report.txBytesOut, "byte")
            << " (held back for pre-buffering when the stream stopped)\n";
    }
    out << "  buffers held at the end:  " << report.heldAtEnd << "\n";
}

int run(const std::vector<std::string>& args, const Console& console) {
    Options o;
    if (!parseOptions(args, o, console.out)) return kExitOk;
    const bool toStandardOutput = o.output == "-" || o.plot == "-";
    std::ostream& out = toStandardOutput ? console.err : console.out;
    std::ostringstream discarded;
    std::ostream& notes = o.quiet ? static_cast<std::ostream&>(discarded) : console.err;

    if (o.input == "-" && o.timelineFile == "-") {
        throw CommandError(kExitUsage, "INPUT - and --timeline - both read standard input; give the timeline as a file");
    }
    if (o.input == "-" && console.inputIsTerminal) {
        throw CommandError(kExitUsage, "INPUT - reads standard input, which is a terminal; pipe a stream in "
                                       "(cat in.wav | orv-simulator - ...) or name the file");
    }
    const std::string modulePath = o.modulePath.empty() ? standin::ModuleLibrary::defaultPath() : o.modulePath;

    // A WAV input is the four-channel stream, as is a raw one unless --channels says otherwise.
    const std::string outputPath = !o.output.empty() ? o.output : o.channels == 4 ? "orvane-out.wav" : "orvane-out.raw";
    std::vector<NamedFile> inputs;
    if (!o.input.empty()) inputs.push_back(named("the input", o.input, console.input, "standard input"));
    if (!o.timelineFile.empty()) {
        inputs.push_back(named("the timeline file", o.timelineFile, console.input, "standard input"));
    }
    inputs.push_back(named("the module", modulePath, console.input, "standard input"));
    std::vector<NamedFile> outputs{
        named(o.output.empty() ? "the default output" : "--output", outputPath, console.output, "standard output")};
    if (!o.plot.empty()) outputs.push_back(named("--plot", o.plot, console.output, "standard output"));
    checkOutputsApart(inputs, outputs);

    const std::vector<ScriptCall> timeline = readTimeline(o, console);
    std::unique_ptr<StreamSource> source = openInput(o, console, notes);
    for (const std::string& warning : source->takeWarnings()) notes << kProgram << ": warning: " << warning << "\n";
    if (source->atEnd()) {
        throw CommandError(kExitFailed, (o.input == "-" ? std::string("standard input") : o.input) +
                                            " holds no stream data; there is nothing to relay");
    }
    const StreamFormat format = source->format();
    const bool samples16 = format.channels == 4;
    const bool wavOutput = outputPath == "-" ? source->isWav() || o.input.empty() : hasWavExtension(outputPath);
    if (wavOutput && !samples16) {
        throw CommandError(kExitUsage, "WAV output needs the four-channel stream; name the output " + outputPath +
                                           " without .wav for raw bytes");
    }
    if (wavOutput && source->expectedBytes() && *source->expectedBytes() > kMaxWavData) {
        throw CommandError(kExitUsage, "the stream is too long for a WAV file (" +
                                           counted(*source->expectedBytes(), "byte") +
                                           "); name the output without .wav for raw bytes");
    }
    if (samples16 && (o.rxBlock % 4 != 0 || o.txBlock % 4 != 0)) {
        notes << kProgram << ": note: blocks that are not whole frames of 4 bytes split frames between pieces\n";
    }

    try {
        if (outputPath == "-" || o.plot == "-") useBinaryMode(console.output);
        OutputFile outputFile(outputPath, console.output);
        std::optional<OutputFile> plotFile;
        if (!o.plot.empty()) plotFile.emplace(o.plot, console.output);

        RunSettings settings;
        settings.modulePath = modulePath;
        settings.channels = format.channels;
        settings.latency = static_cast<uint32_t>(o.latency);
        settings.rxBlock = static_cast<uint32_t>(o.rxBlock);
        settings.txBlock = static_cast<uint32_t>(o.txBlock);
        settings.primeBuffers = static_cast<uint32_t>(o.prime);
        settings.pattern = o.pattern;
        settings.timeline = timeline;

        if (!o.quiet) {
            out << "Module: " << settings.modulePath << "\n"
                << "Input:  " << describeInput(o, *source) << "\n"
                << "Stream: " << counted(static_cast<uint64_t>(format.channels), "channel") << ", latency "
                << settings.latency << ", receive blocks of " << counted(settings.rxBlock, "byte")
                << ", transmit buffers of " << counted(settings.txBlock, "byte") << ", "
                << counted(settings.primeBuffers, "transmit buffer") << " first, then pattern " << settings.pattern
                << "\n";
        }

        const std::optional<uint64_t> expected = source->expectedBytes();
        const double bytesPerSecond = format.frameRate * frameBytes(format.channels);
        const bool longRun = !expected || static_cast<double>(*expected) / bytesPerSecond > kProgressSeconds;
        Progress progress(console.err, console.progress && !o.quiet && longRun, expected, bytesPerSecond);
        const uint64_t expectedFrames = expected.value_or(0) / frameBytes(format.channels);
        std::optional<LevelMeter> inputLevels;
        std::optional<LevelMeter> outputLevels;
        if (plotFile) {
            inputLevels.emplace(format.channels, expectedFrames);
            outputLevels.emplace(format.channels, expectedFrames);
        }
        StreamWriter writer(outputFile, wavOutput, format.frameRate, expected);

        RunListener listener;
        listener.line = [&](const std::string& line) {
            if (o.quiet) return;
            progress.clear();
            out << line << "\n";
        };
        listener.progress = [&](uint64_t fed) { progress.update(fed); };
        listener.received = [&](const uint8_t* data, size_t size) {
            if (inputLevels) inputLevels->add(data, size);
        };
        listener.sent = [&](const uint8_t* data, size_t size) {
            if (outputLevels) outputLevels->add(data, size);
            writer.write(data, size);
        };
        RunReport report;
        try {
            report = runModule(settings, *source, listener);
        } catch (const ModuleLoadError& e) {
            progress.clear();
            std::string reason = e.what();
            if (!reason.empty() && reason.back() == '.') reason.pop_back();
            throw std::runtime_error(reason + "; --module takes a build of the module, such as " +
                                     standin::ModuleLibrary::defaultPath());
        } catch (...) {
            progress.clear();
            throw;
        }
        progress.clear();

        for (const std::string& warning : source->takeWarnings()) notes << kProgram << ": warning: " << warning << "\n";
        for (const ScriptCall& call : report.notReached) {
            notes << kProgram << ": warning: " << describeCall(call) << " at " << formatSeconds(call.seconds)
                  << " was not made: the input ends first\n";
        }

        const std::string headerWarning = writer.finish();
        if (!headerWarning.empty()) notes << kProgram << ": warning: " << headerWarning << "\n";
        if (plotFile) {
            PlotOptions plot;
            plot.title = "OrvaneRx2Tx relay: " + (o.input.empty() ? std::string("test signal")
                                                  : o.input == "-"  ? std::string("standard input")
                                                                    : o.input);
            plot.channels = format.channels;
            plot.frameRate = format.frameRate;
            plot.scale = o.plotScale == "dbfs" ? LevelScale::Dbfs : LevelScale::Linear;
            const std::string svg = levelPlotSvg(*inputLevels, *outputLevels, report, plot);
            plotFile->append(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
        }

        printSummary(report, out);
        const bool faulty = report.faultCount != 0 || report.heldAtEnd != 0;
        if (faulty) {
            // The files stay for inspection; the run still fails.
            for (const std::string& fault : report.faults) console.err << kProgram << ": error: " << fault << "\n";
            if (report.faultCount > report.faults.size()) {
                console.err << kProgram << ": error: ... and " << report.faultCount - report.faults.size()
                            << " more buffer faults\n";
            }
            if (report.heldAtEnd != 0) {
                console.err << kProgram << ": error: the module still held " << counted(report.heldAtEnd, "buffer")
                            << " at the end\n";
            }
        }
        outputFile.commit();
        out << "Wrote " << outputFile.name() << " ("
            << formatSeconds(secondsAt(writer.bytes(), format.channels, format.frameRate)) << ", "
            << counted(writer.bytes(), "byte") << ")\n";
        if (plotFile) {
            plotFile->commit();
            out << "Wrote " << plotFile->name() << "\n";
        }
        return faulty ? kExitFailed : kExitOk;
    } catch (const CommandError&) {
        throw;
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
            for (int v = 0; v < (values < 0 ? 2 : values) && next < args.size() && isEntryWord(args[next]); ++v) {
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
    try {
        return run(args, console);
    } catch (const CommandError& e) {
        console.err << kProgram << ": error: " << e.what() << (e.status == kExitUsage ? " (see --help)" : "") << "\n";
        return e.status;
    } catch (const std::bad_alloc&) {
        console.err << kProgram << ": error: out of memory\n";
    } catch (const std::exception& e) {
        console.err << kProgram << ": error: " << e.what() << "\n";
    }
    return kExitFailed;
}

}  // namespace sim
