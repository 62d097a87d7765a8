#include "simulator/simulator.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>

#include "host/module_library.h"
#include "simulator/level_plot.h"
#include "simulator/module_run.h"
#include "simulator/output_file.h"
#include "simulator/stream_file.h"
#include "simulator/timeline.h"

namespace sim {

namespace {

constexpr const char* kProgram = "orv-simulator";
// Inputs longer than this get a progress bar on a terminal.
constexpr double kProgressSeconds = 5.0;
constexpr int64_t kMaxBlock = 16 * 1024 * 1024;
// Buffer faults listed one by one; the rest are counted.
constexpr size_t kFaultsShown = 10;
// Largest data chunk whose RIFF size still fits in 32 bits.
constexpr size_t kMaxWavData = 0xFFFFFFFFu - 37;

struct Options {
    std::string input;
    std::string output;
    std::string plot;
    std::string modulePath;
    int32_t channels = 4;
    int64_t latency = 3;
    double rate = 48000.0;
    int64_t rxBlock = 512;
    int64_t txBlock = 512;
    int64_t prime = 3;
    std::string pattern = "rt";
    double duration = 4.0;
    std::vector<std::string> at;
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
  wait in the module and script calls take effect later in the stream.

Timeline (--at, repeatable; TIME is seconds, e.g. 1.5, 1.5s or 250ms):
  --at TIME volume PERCENT     OrvaneRx2TxSetVolume(PERCENT), 0 to 150
  --at TIME mute MUTE CHANNEL  OrvaneRx2TxMute(MUTE, CHANNEL): MUTE 1 on, 0 off;
                               CHANNEL 0 first (left) sample, 1 second (right), 2 all
  Each call is made through the module's script function table, between blocks, before
  the first receive block that starts at or after TIME.

Input and output:
  A WAV input must be 16-bit PCM stereo; it is the four-channel stream (frames of a left
  and a right big-endian sample). Any other file is raw stream bytes, frames of
  --channels bytes at --rate frames per second. Without INPUT the built-in test signal is
  used: --duration seconds of 440 Hz left and 660 Hz right at -6 dBFS. The output is a WAV
  file when its name ends in .wav (four-channel streams only), else raw bytes.

Examples:
  orv-simulator --at 1s volume 50 --at 2s mute 1 0 --at 3s mute 0 0 --plot levels.svg
  orv-simulator speech.wav -o relayed.wav --at 0.5s mute 1 2 --at 1.5s mute 0 2
  orv-simulator capture.raw --channels 6 -o relayed.raw

Exit status: 0 success; 1 the run failed: bad input or a module that cannot be loaded or
refuses the streams (no output is written), or buffers the module lost, returned twice
or altered (the output is written for inspection); 2 bad command line.)";

bool hasSpace(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// A word of a timeline entry: anything but an option, a negative number included.
bool isEntryWord(const std::string& word) {
    return word.empty() || word[0] != '-' || (word.size() > 1 && word[1] >= '0' && word[1] <= '9');
}

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// The progress bar on a terminal; lines of the host's output clear it first.
class Progress {
public:
    Progress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}

    void update(uint64_t fed, uint64_t total) {
        if (!enabled_ || total == 0) return;
        const int percent = static_cast<int>(fed * 100 / total);
        if (percent == shown_) return;
        shown_ = percent;
        const int filled = percent * kBarWidth / 100;
        err_ << "\r[" << std::string(filled, '#') << std::string(kBarWidth - filled, '.') << "] " << percent << "%"
             << std::flush;
        visible_ = true;
    }

    void clear() {
        if (!visible_) return;
        err_ << "\r" << std::string(kBarWidth + 8, ' ') << "\r" << std::flush;
        visible_ = false;
        shown_ = -1;
    }

private:
    static constexpr int kBarWidth = 40;
    std::ostream& err_;
    bool enabled_;
    bool visible_ = false;
    int shown_ = -1;
};

// Parses the command line; returns false when --help was answered.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::ostream& out) {
    CLI::App app{"Host simulator for the OrvaneRx2Tx module: relays a stream through the module as the host\n"
                 "does, with script calls on a timeline, and writes the transmit stream.",
                 kProgram};
    app.footer(kFooter);
    app.get_formatter()->column_width(34);
    app.add_option("INPUT", o.input, "Input stream: a 16-bit PCM stereo WAV file or raw bytes (default: test signal)")
        ->type_name("FILE");
    app.add_option("-o,--output", o.output, "Transmit stream output file (default: orvane-out.wav, or .raw)")
        ->type_name("FILE");
    app.add_option("--plot", o.plot, "Write an SVG picture of input and output levels over time")->type_name("FILE.svg");
    app.add_option("--at", o.at, "Script call on the timeline (see Timeline below)")
        ->option_text("TIME CALL VALUES")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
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
    o.channelsGiven = channels->count() > 0;
    o.rateGiven = rate->count() > 0;
    o.durationGiven = duration->count() > 0;
    if (o.pattern.empty() || o.pattern.find_first_not_of("rt") != std::string::npos ||
        o.pattern.find('r') == std::string::npos) {
        throw CommandError(kExitUsage, "--pattern: '" + o.pattern + "' must consist of 'r' and 't' and hold at least one 'r'");
    }
    return true;
}

LoadedStream loadInput(const Options& o, std::ostream& err) {
    if (o.input.empty()) {
        if (o.channelsGiven && o.channels != 4) {
            throw CommandError(kExitUsage, "the built-in test signal is a four-channel stream; give an INPUT for --channels " +
                                               std::to_string(o.channels));
        }
        return LoadedStream{testSignal(o.duration, o.rate), {}};
    }
    if (o.durationGiven) err << kProgram << ": note: --duration applies to the test signal only\n";
    std::vector<uint8_t> file = readRawFile(o.input);
    if (hasWavExtension(o.input) || looksLikeWav(file)) {
        if (o.channelsGiven && o.channels != 4) {
            throw CommandError(kExitUsage, "a WAV input is the four-channel stream; --channels " + std::to_string(o.channels) +
                                               " needs a raw input");
        }
        if (o.rateGiven) err << kProgram << ": note: --rate is taken from the WAV file\n";
        return parseWav(file, o.input);
    }
    LoadedStream loaded;
    loaded.stream.bytes = std::move(file);
    loaded.stream.channels = o.channels;
    loaded.stream.frameRate = o.rate;
    return loaded;
}

std::string describeInput(const Options& o, const StreamData& stream) {
    const double seconds = secondsAt(stream.bytes.size(), stream.channels, stream.frameRate);
    std::string text = o.input.empty() ? "built-in test signal (440 Hz left, 660 Hz right, -6 dBFS)" : o.input;
    char details[160];
    std::snprintf(details, sizeof details, ", %s, %llu bytes, %d channels at %g frames/s", formatSeconds(seconds).c_str(),
                  static_cast<unsigned long long>(stream.bytes.size()), static_cast<int>(stream.channels), stream.frameRate);
    return text + details;
}

// Writes the transmit stream as raw bytes or as a WAV file; the latter turns the samples
// little-endian in place.
void writeStream(OutputFile& file, StreamData& stream, bool wav) {
    if (!wav) {
        file.append(stream.bytes);
        return;
    }
    const size_t size = stream.bytes.size();
    if (size > kMaxWavData) throw std::runtime_error("the transmit stream is too long for a WAV file; write it raw");
    file.append(wavHeader(static_cast<uint32_t>(size), stream.frameRate));
    swapSampleBytes(stream.bytes);
    file.append(stream.bytes);
    if (size % 2 != 0) file.append(std::vector<uint8_t>{0});
}

void printSummary(const RunReport& report, std::ostream& out) {
    out << "Summary\n"
        << "  receive blocks in:        " << report.rxBlocksIn << " (" << report.rxBytesIn << " bytes), "
        << report.rxBlocksReturned << " returned\n"
        << "  transmit buffers in:      " << report.txBuffersIn << ", " << report.txReturnedWithData
        << " returned with data (" << report.txBytesOut << " bytes), " << report.txReturnedEmpty << " returned empty\n"
        << "  pre-buffer starts:        " << report.starts.size() << " (OnMostStartTxStream calls)\n";
    if (report.txBytesOut < report.rxBytesIn) {
        out << "  received but not sent:    " << report.rxBytesIn - report.txBytesOut
            << " bytes (held back for pre-buffering when the stream stopped)\n";
    }
    out << "  buffers held at the end:  " << report.heldAtEnd << "\n";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    Options o;
    if (!parseOptions(args, o, out)) return kExitOk;
    const std::vector<ScriptCall> timeline = [&] {
        try {
            return parseTimeline(o.at);
        } catch (const std::invalid_argument& e) {
            throw CommandError(kExitUsage, e.what());
        }
    }();

    const LoadedStream loaded = loadInput(o, err);
    for (const std::string& warning : loaded.warnings) err << kProgram << ": warning: " << warning << "\n";
    const StreamData& input = loaded.stream;
    const bool samples16 = input.channels == 4;
    const std::string outputPath = !o.output.empty() ? o.output : samples16 ? "orvane-out.wav" : "orvane-out.raw";
    const bool wavOutput = hasWavExtension(outputPath);
    if (wavOutput && !samples16) {
        throw CommandError(kExitUsage, "WAV output needs the four-channel stream; name the output " + outputPath +
                                           " without .wav for raw bytes");
    }
    if (!o.plot.empty() && o.plot == outputPath) throw CommandError(kExitUsage, "--plot and --output name the same file");
    if (samples16 && (o.rxBlock % 4 != 0 || o.txBlock % 4 != 0)) {
        err << kProgram << ": note: blocks that are not whole frames of 4 bytes split frames between pieces\n";
    }

    RunSettings settings;
    settings.modulePath = o.modulePath.empty() ? standin::ModuleLibrary::defaultPath() : o.modulePath;
    settings.channels = input.channels;
    settings.latency = static_cast<uint32_t>(o.latency);
    settings.rxBlock = static_cast<uint32_t>(o.rxBlock);
    settings.txBlock = static_cast<uint32_t>(o.txBlock);
    settings.primeBuffers = static_cast<uint32_t>(o.prime);
    settings.pattern = o.pattern;
    settings.timeline = timeline;

    out << "Module: " << settings.modulePath << "\n"
        << "Input:  " << describeInput(o, input) << "\n"
        << "Stream: " << input.channels << " channels, latency " << settings.latency << ", receive blocks of "
        << settings.rxBlock << " bytes, transmit buffers of " << settings.txBlock << " bytes, " << settings.primeBuffers
        << " transmit buffers first, then pattern " << settings.pattern << "\n";

    Progress progress(err, terminal && secondsAt(input.bytes.size(), input.channels, input.frameRate) > kProgressSeconds);
    RunListener listener;
    listener.line = [&](const std::string& line) {
        progress.clear();
        out << line << "\n";
    };
    listener.progress = [&](uint64_t fed, uint64_t total) { progress.update(fed, total); };
    RunReport report;
    try {
        report = runModule(settings, input, listener);
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();

    for (const ScriptCall& call : report.notReached) {
        err << kProgram << ": warning: " << describeCall(call) << " at " << formatSeconds(call.seconds)
            << " was not made: the input ends first\n";
    }

    StreamData output;
    output.bytes = std::move(report.output);
    output.channels = input.channels;
    output.frameRate = input.frameRate;
    std::optional<OutputFile> plotFile;
    if (!o.plot.empty()) {
        plotFile.emplace(o.plot);
        const std::string svg = levelPlotSvg(input, output, report, "OrvaneRx2Tx relay: " +
                                                                        (o.input.empty() ? std::string("test signal") : o.input));
        plotFile->append(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
    }
    OutputFile outputFile(outputPath);
    const double outputSeconds = secondsAt(output.bytes.size(), output.channels, output.frameRate);
    const size_t outputSize = output.bytes.size();
    writeStream(outputFile, output, wavOutput);

    printSummary(report, out);
    const bool faulty = !report.faults.empty() || report.heldAtEnd != 0;
    if (faulty) {
        // The files stay for inspection; the run still fails.
        const size_t shown = std::min(report.faults.size(), kFaultsShown);
        for (size_t i = 0; i < shown; ++i) err << kProgram << ": error: " << report.faults[i] << "\n";
        if (report.faults.size() > shown) {
            err << kProgram << ": error: ... and " << report.faults.size() - shown << " more buffer faults\n";
        }
        if (report.heldAtEnd != 0) {
            err << kProgram << ": error: the module still held " << report.heldAtEnd << " buffers at the end\n";
        }
    }
    outputFile.commit();
    out << "Wrote " << outputPath << " (" << formatSeconds(outputSeconds) << ", " << outputSize << " bytes)\n";
    if (plotFile) {
        plotFile->commit();
        out << "Wrote " << o.plot << "\n";
    }
    return faulty ? kExitFailed : kExitOk;
}

}  // namespace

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
        // An entry given as one argument is complete; otherwise the call's name says how
        // many values follow.
        if (!hasSpace(entry) && next < args.size() && isEntryWord(args[next])) {
            entry += " " + args[next];
            const int values = valueCount(args[next++]);
            for (int v = 0; v < values && next < args.size() && isEntryWord(args[next]); ++v) {
                entry += " " + args[next++];
            }
        }
        folded.push_back("--at=" + entry);
        i = next;
    }
    folded.insert(folded.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return folded;
}

int runSimulator(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    try {
        return run(args, out, err, terminal);
    } catch (const CommandError& e) {
        err << kProgram << ": error: " << e.what() << (e.status == kExitUsage ? " (see --help)" : "") << "\n";
        return e.status;
    } catch (const std::bad_alloc&) {
        err << kProgram << ": error: out of memory\n";
    } catch (const std::exception& e) {
        err << kProgram << ": error: " << e.what() << "\n";
    }
    return kExitFailed;
}

}  // namespace sim
