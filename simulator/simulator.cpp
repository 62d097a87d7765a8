/*
 * Runs the command from its arguments to an exit status. runSimulator() turns what is thrown below
 * it into a message and a status; run() reads the options and hands them to Run, whose execute()
 * takes the steps in a fixed order. Names are checked, the timeline and the input are read, the
 * outputs created, and then runModule() calls back with the bytes that went in and came out, which
 * feed the output and the level meters. The steps pass results on through Run's members. Output
 * files are put in place only in commit(), so a failure before it leaves their targets as they
 * were.
 */
#include "simulator/simulator.h"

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
#include "simulator/options.h"
#include "simulator/output_file.h"
#include "simulator/stream_file.h"
#include "simulator/stream_writer.h"
#include "simulator/system_file.h"
#include "simulator/text.h"
#include "simulator/timeline.h"
#include "simulator/wav_file.h"

#ifndef ORV_SIMULATOR_VERSION
// Used when the build does not define the version; --version then prints "orv-simulator unknown".
#define ORV_SIMULATOR_VERSION "unknown"
#endif

namespace sim {

namespace {

constexpr const char* kProgram = "orv-simulator";
// The system's separator of folders in a path; '/' separates them on both builds.
#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
// Inputs longer than this get a progress bar on a console.
constexpr double kProgressSeconds = 5.0;

// A failure of the command with its exit status.
struct CommandError : std::runtime_error {
    CommandError(int status, const std::string& text) : std::runtime_error(text), status(status) {}
    int status;
};

void useBinaryMode(std::FILE* file) {
#if defined(_WIN32)
    // In text mode the Windows runtime turns line feeds into CR LF on output and takes Ctrl-Z for
    // the end on input, which would damage a binary stream.
    _setmode(_fileno(file), _O_BINARY);
#else
    (void)file;
#endif
}

// The progress bar on a console; lines of the host's output clear it first.
class Progress {
public:
    // An unknown total is kept as 0, which update() reads as "no length" and so never divides by.
    Progress(std::ostream& err, bool enabled, std::optional<uint64_t> total, double bytesPerSecond)
        : err_(err),
          enabled_(enabled),
          total_(total.value_or(0)),
          bytesPerSecond_(bytesPerSecond) {}

    // Redraws only when the shown figure changes, so that frequent calls do not flood the console.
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
            // With 50 of 200 bytes fed, percent is 25 and 10 of the 40 cells are filled. The min()
            // caps the figure at 100, so filled cannot pass the bar's width and make the count of
            // dots wrap.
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
        // The longest bar is 47 characters: two brackets, 40 cells, a blank and "100%". The 48
        // blanks cover it.
        err_ << "\r" << std::string(kBarWidth + 8, ' ') << "\r" << std::flush;
        visible_ = false;
        // No figure is -1, so the next update() draws again even when its percent has not changed.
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

// The whole of `file`, read until its end.
std::string readAll(std::FILE* file, const std::string& name) {
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    // fread() returns 0 at the end and on failure alike; ferror() tells them apart. The interrupt
    // is asked about first, so that a read it broke off is not told as a file error.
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
    // Closes the file on every way out, also when readAll() throws. Standard input, read above, is
    // left open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    return readAll(file, o.timelineFile);
}

std::vector<ScriptCall> readTimeline(const Options& o, const Console& console) {
    std::vector<std::string> entries;
    try {
        // Entries from the file come before the --at ones, and both are parsed as one list. A file
        // that cannot be read is a CommandError already and passes the handler below, since it is
        // no std::invalid_argument; a malformed entry becomes a usage error.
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
    // For "-" the stream itself is identified, so that an output redirected by the shell can be
    // compared with the inputs like a named one.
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
        // Starts after i so that a pair is compared once. Two outputs on "-" are tested before the
        // identities, which gives them a message of their own.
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
    // The line is left out when as much came out as went in; 1000 bytes in and 900 out show 100.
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
    // Either output on standard output moves the reports to standard error, so that they do not
    // mix with the data. Both arguments are held by reference and must outlive the run.
    Run(const Options& o, const Console& console)
        : o_(o),
          console_(console),
          out_(o.output == "-" || o.plot == "-" ? console.err : console.out) {}

    // The order matters. The input comes before the outputs because its format helps decide
    // between WAV and raw; printSettings() fills the settings relay() uses; the plot and the
    // summary need the report relay() brings back. commit() comes last. A faulty module changes
    // the exit status but does not keep the outputs from being committed.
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

    // Shown with --quiet too, unlike a note.
    void warn(const std::string& text) {
        console_.err << kProgram << ": warning: " << escapedForLine(text) << "\n";
    }

    // Standard input taken once, a module to load, and outputs that overwrite no input.
    void checkNames() {
        // One stream cannot serve both: whichever was read first would take the other's bytes.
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
        // Settled before checkModule() and moduleAdvice(), which read modulePath_ rather than the
        // option for the file to look at.
        modulePath_ = o_.modulePath.empty() ? standin::ModuleLibrary::defaultPath() : o_.modulePath;
        checkModule();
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
        // The module counts as an input, so that an output cannot overwrite the library about to
        // be loaded.
        inputs.push_back(named("the module", modulePath_, console_.input, "standard input"));
        std::vector<NamedFile> outputs{named(o_.output.empty() ? "the default output" : "--output",
                                             outputPath_, console_.output, "standard output")};
        if (!o_.plot.empty())
            outputs.push_back(named("--plot", o_.plot, console_.output, "standard output"));
        checkOutputsApart(inputs, outputs);
    }

    // A module name that is missing or a folder is refused before anything is read or
    // written; the loader's reason would not say what to name instead.
    void checkModule() const {
        const PathInfo::Type type = pathInfo(modulePath_).type;
        if (type != PathInfo::Type::Missing && type != PathInfo::Type::Directory) return;
        throw CommandError(kExitFailed, "cannot load module " + modulePath_ +
                                            (type == PathInfo::Type::Missing
                                                 ? ": there is no such file"
                                                 : ": it is a folder, not the module's file") +
                                            moduleAdvice());
    }

    // What to load instead of a module that cannot be loaded: a module file that is there
    // (in the folder named, or beside the program), never the one that failed.
    std::string moduleAdvice() const {
        const std::string file =
            std::string("OrvaneRx2Tx") + standin::ModuleLibrary::fileExtension();
        if (o_.modulePath.empty()) {
            return "; put " + file +
                   " beside the program, or name a build of the module with --module FILE";
        }
        std::vector<std::string> candidates{standin::ModuleLibrary::defaultPath()};
        // A folder given as the module is looked into first: with '/' as separator, "build" and
        // "build/" both lead to the module's file inside it. back() has a character to return
        // because an empty option has left the method above.
        if (pathInfo(modulePath_).type == PathInfo::Type::Directory) {
            const char last = modulePath_.back();
            const bool separated = last == '/' || last == kSeparator;
            candidates.insert(candidates.begin(),
                              modulePath_ + (separated ? "" : std::string(1, kSeparator)) + file);
        }
        const FileIdentity failed = identifyPath(modulePath_);
        for (const std::string& candidate : candidates) {
            // Compared by identity, not by name, so that the file that just failed is not
            // suggested under another path.
            if (pathInfo(candidate).type == PathInfo::Type::Regular &&
                !(identifyPath(candidate) == failed)) {
                return "; --module takes a build of the module, such as " + candidate;
            }
        }
        return "; --module takes a build of the module (" + file + ")";
    }

    void openInput() {
        StreamFormat raw;
        raw.channels = o_.channels;
        raw.frameRate = o_.rate;
        if (o_.input.empty()) {
            // The test signal has four channels whatever is asked, so another count is refused
            // rather than ignored.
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
                    // Must come before the first byte is read from the stream.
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
        // Taken before the test for an empty input, so that they are shown even when the run is
        // refused. reportAfterRelay() asks again for those that come up while the stream is read.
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
        // A block of 512 bytes is 128 whole frames; one of 510 ends 2 bytes into a frame. That is
        // allowed, hence a note and not an error.
        if (format.channels == 4 && (o_.rxBlock % 4 != 0 || o_.txBlock % 4 != 0)) {
            note("blocks that are not whole frames of 4 bytes split frames between pieces");
        }
    }

    void openOutputs() {
        if (outputPath_ == "-" || o_.plot == "-") useBinaryMode(console_.output);
        // Both outputs are made before the module runs, so that a plot that cannot be written does
        // not cost a whole relay first. A read-only target is a usage error; other
        // std::runtime_error failures get their status in run().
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
        // Built here because it needs the open output as well as the format and length openInput()
        // found.
        writer_.emplace(*outputFile_, wavOutput_, source_->format().frameRate, expected,
                        !source_->isStream());
    }

    std::string describeInput() const {
        const StreamFormat& format = source_->format();
        std::string text = o_.input.empty()
                               ? "built-in test signal (440 Hz left, 660 Hz right, -6 dBFS)"
                               : inputName();
        const std::optional<uint64_t> expected = source_->expectedBytes();
        // Asked before the expected length, so that a stream's length is not stated even if the
        // source offers one. relay() treats the total in the same way.
        if (source_->isStream()) {
            text += ", length not known in advance";
        } else if (expected) {
            text += ", " + formatSeconds(secondsAt(*expected, format.channels, format.frameRate)) +
                    ", " + counted(*expected, "byte");
        }
        char details[96];
        // %g drops needless zeros: 48000.0 shows as 48000, while 22050.5 keeps its fraction.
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
        // The settings are filled above this return because relay() needs them even when nothing
        // is printed.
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
        // An unknown length counts as long. With a known one, a stream of 4 seconds shows no
        // progress and one of 6 seconds does.
        const bool longRun =
            !total || static_cast<double>(*total) / bytesPerSecond > kProgressSeconds;
        Progress progress(console_.err, console_.progress && !o_.quiet && longRun, total,
                          bytesPerSecond);
        // The meters serve the plot alone. A length that is not known is passed to them as 0
        // frames.
        if (plotFile_) {
            const uint64_t expectedFrames =
                source_->expectedBytes().value_or(0) / frameBytes(format.channels);
            inputLevels_.emplace(format.channels, expectedFrames);
            outputLevels_.emplace(format.channels, expectedFrames);
        }
        // The callbacks refer to progress and to this object, so the listener must not be used
        // once relay() has returned.
        RunListener listener;
        // The module writes a line only when something fails, so its lines show with -q too.
        listener.line = [&](const std::string& line, HostLine kind) {
            if (o_.quiet && kind != HostLine::Module) return;
            // The bar does not end its line, so text written now would run on after it.
            progress.clear();
            out_ << line << "\n";
        };
        listener.progress = [&](uint64_t fed) {
            // Lets an interrupt stop a relay under way: the exception goes out through
            // runModule(), and the last handler below clears the bar before passing it on.
            stopIfInterrupted();
            progress.update(fed);
        };
        listener.received = [&](const uint8_t* data, size_t size) {
            if (inputLevels_) inputLevels_->add(data, size);
        };
        listener.sent = [&](const uint8_t* data, size_t size) {
            // The meter gets the same bytes as the writer, so the plot shows what the output
            // holds.
            if (outputLevels_) outputLevels_->add(data, size);
            writer_->write(data, size);
        };
        try {
            report_ = runModule(settings_, *source_, listener);
        } catch (const ModuleLoadError& e) {
            progress.clear();
            std::string reason = e.what();
            // The advice begins with a semicolon, so a full stop ending the reason is dropped:
            // "not found." becomes "not found; put ...".
            if (!reason.empty() && reason.back() == '.') reason.pop_back();
            throw CommandError(kExitFailed, reason + moduleAdvice());
        } catch (...) {
            // Clears the bar for whatever else is thrown, so that the error message starts on an
            // empty line.
            progress.clear();
            throw;
        }
        progress.clear();
    }

    void reportAfterRelay() {
        // Asked first, so that an interrupt late in the relay is not followed by warnings about
        // calls that were not reached.
        stopIfInterrupted();
        for (const std::string& warning : source_->takeWarnings()) warn(warning);
        for (const ScriptCall& call : report_.notReached) {
            warn(describeCall(call) + " at " + formatSeconds(call.seconds) +
                 " was not made: the input ends first");
        }
        // Must come before commit(), which closes the output: OutputFile::rewrite() writes nothing
        // to a closed one. A text returned here is a warning and does not stop the run.
        const std::string headerWarning = writer_->finish();
        if (!headerWarning.empty()) warn(headerWarning);
    }

    void writePlot() {
        // relay() makes both meters under this same test, so they are there whenever plotFile_ is.
        if (!plotFile_) return;
        PlotOptions plot;
        plot.title =
            "OrvaneRx2Tx relay: " + (o_.input.empty() ? std::string("test signal") : inputName());
        plot.channels = source_->format().channels;
        plot.frameRate = source_->format().frameRate;
        plot.scale = o_.plotScale == "dbfs" ? LevelScale::Dbfs : LevelScale::Linear;
        const std::string svg = levelPlotSvg(*inputLevels_, *outputLevels_, report_, plot);
        // For a plot that goes to a file, this fills the temporary; the target changes only in
        // commit().
        plotFile_->append(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
    }

    // Reports what the module did wrong with buffers; true when it did.
    bool reportFaults() {
        // A buffer the module still holds makes the run faulty even when faultCount is 0.
        const bool faulty = report_.faultCount != 0 || report_.heldAtEnd != 0;
        for (const std::string& fault : report_.faults)
            console_.err << kProgram << ": error: " << fault << "\n";
        // The list may hold fewer texts than were counted: 25 faults with 20 texts kept end in "5
        // more buffer faults".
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
        // The stream goes first and the plot last, so with two files it is the stream's old file
        // that is kept aside until the plot is in place.
        std::vector<OutputFile*> outputs{&*outputFile_};
        if (plotFile_) outputs.push_back(&*plotFile_);
        // Throws when an output cannot be completed or put in place, so the "Wrote" lines below
        // appear only after it has succeeded.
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
    // Declared before writer_, which is built on it, so it is destroyed after the writer. Its
    // destruction removes a temporary file that was not put in place.
    std::optional<OutputFile> outputFile_;
    std::optional<OutputFile> plotFile_;
    std::optional<StreamWriter> writer_;
    RunSettings settings_;
    std::optional<LevelMeter> inputLevels_;
    std::optional<LevelMeter> outputLevels_;
    RunReport report_;
};

int run(const std::vector<std::string>& args, const Console& console) {
    std::optional<Options> o;
    try {
        o = parseOptions(args, console.out);
    } catch (const UsageError& e) {
        throw CommandError(kExitUsage, e.what());
    }
    // parseOptions() has already printed the help in this case.
    if (!o) return kExitOk;
    if (o->version) {
        console.out << kProgram << " " << simulatorVersion() << "\n";
        return kExitOk;
    }
    try {
        // The Run lives for this statement alone. An exception destroys it, and its outputs drop
        // their temporary files, before a handler below acts.
        return Run(*o, console).execute();
    } catch (const CommandError&) {
        // Comes first because CommandError is itself a std::runtime_error; the last handler would
        // replace its status with kExitFailed.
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

int runSimulator(const std::vector<std::string>& args, const Console& console) {
    // Stands outside the try block, so it is still there while the handlers run.
    InterruptWatch watch;
    const auto error = [&](const std::string& text) {
        console.err << kProgram << ": error: " << escapedForLine(text) << "\n";
    };
    try {
        return run(args, console);
    } catch (const CommandError& e) {
        // A usage error points to the help; a failure of another kind does not.
        error(std::string(e.what()) + (e.status == kExitUsage ? " (see --help)" : ""));
        return e.status;
    } catch (const Interrupted& e) {
        // Brings out the report lines still held before the message goes to the other stream.
        console.out.flush();
        console.err << kProgram << ": interrupted\n";
        return e.status;
    } catch (const OutputClosed&) {
        // Ends without a message. OutputClosed is no std::exception, so without a handler of its
        // own it would leave this function.
        console.out.flush();
        return kExitPipeClosed;
    } catch (const std::bad_alloc&) {
        error("out of memory");
    } catch (const std::exception& e) {
        // Takes what has no handler above, such as the std::logic_error of OutputFile::append().
        // Like running out of memory, it goes on to return kExitFailed.
        error(e.what());
    }
    return kExitFailed;
}

}  // namespace sim
