// What the command meets outside the module: outputs that fail on the way (a full disk, a
// failing write, flush, close or move into place), interrupts, closed pipes, devices,
// names outside ASCII, streams of unknown length, quiet runs and replaced files.
// No failure leaves a file or exits 0.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "simulator/interrupt.h"
#include "simulator/output_file.h"
#include "simulator/system_file.h"
#include "simulator/tests/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#endif

using namespace simtest;

namespace {

#if defined(_WIN32)
const sim::SystemError kDiskFull{ERROR_DISK_FULL};
#else
const sim::SystemError kDiskFull{ENOSPC};
#endif

std::vector<int16_t> rampSamples(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i * 2654435761u >> 16);
    return samples;
}

// Replaces "{dir}/" at the start of an argument by the scratch directory.
std::vector<std::string> inDir(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& arg : args)
        out.push_back(arg.rfind("{dir}/", 0) == 0 ? dir + "/" + arg.substr(6) : arg);
    return out;
}

class Robustness : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // 2 s at 48 kHz: more than the outputs buffer, so that writes happen on the way.
        writeFile(path("in.wav"), stereoWav(rampSamples(2 * 96000), 48000));
    }
    void TearDown() override {
        sim::failCheckedCall(sim::CheckedCall::Write, 0, {});
        ScratchDir::TearDown();
    }

    // The run failed with exit 1 and one error line beginning `message`, printed no "Wrote"
    // line and left no file but the input.
    void expectFailedWithNothingLeft(const Ran& ran, const std::string& message) {
        EXPECT_EQ(ran.status, sim::kExitFailed) << ran.err;
        EXPECT_EQ(count(ran.err, "\n"), 1u) << ran.err;
        EXPECT_EQ(ran.err.rfind("orv-simulator: error: " + message, 0), 0u) << ran.err;
        EXPECT_EQ(ran.out.find("Wrote"), std::string::npos) << ran.out;
        EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
    }
};

struct FailingCall {
    const char* name;
    sim::CheckedCall call;
    int nth;
    const char* failing;  // the output named in the message: "out.wav" or "out.svg"
    bool replacing;       // out.wav exists before the run and must stay as it was
};

void PrintTo(const FailingCall& failing, std::ostream* os) { *os << failing.name; }

class FailingOutputCall : public Robustness, public testing::WithParamInterface<FailingCall> {};

// Every checked call of an output: when one fails, neither output appears (one taken back
// if it was in place already, a file it replaced restored), the message gives the system's
// reason, and no "Wrote" line is printed.
TEST_P(FailingOutputCall, LeavesNeitherOutput) {
    const FailingCall& failing = GetParam();
    const std::vector<uint8_t> previous{'o', 'l', 'd'};
    if (failing.replacing) writeFile(path("out.wav"), previous);
    sim::failCheckedCall(failing.call, failing.nth, kDiskFull);
    const Ran ran = simulate({path("in.wav"), "-o", path("out.wav"), "--plot", path("out.svg")});
    EXPECT_EQ(ran.status, sim::kExitFailed) << ran.err;
    EXPECT_EQ(ran.err, "orv-simulator: error: cannot write " + path(failing.failing) + ": " +
                           sim::reasonText(kDiskFull) + "\n");
    EXPECT_EQ(ran.out.find("Wrote"), std::string::npos) << ran.out;
    if (failing.replacing) {
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"}));
        EXPECT_EQ(readFile(path("out.wav")), previous);
    } else {
        EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingOutputCall,
    testing::Values(FailingCall{"WriteOfTheStream", sim::CheckedCall::Write, 1, "out.wav", false},
                    FailingCall{"FlushOfThePlot", sim::CheckedCall::Flush, 2, "out.svg", false},
                    FailingCall{"CloseOfTheStream", sim::CheckedCall::Close, 1, "out.wav", false},
                    FailingCall{"CloseOfThePlot", sim::CheckedCall::Close, 2, "out.svg", false},
                    FailingCall{"RenameOfTheStream", sim::CheckedCall::Rename, 1, "out.wav", false},
                    // The stream is in place when the plot's rename fails: it is taken back.
                    FailingCall{"RenameOfThePlot", sim::CheckedCall::Rename, 2, "out.svg", false},
                    // Kept aside (1), replaced (2), then the plot fails (3): the old file is back.
                    FailingCall{"RenameAfterReplacingAFile", sim::CheckedCall::Rename, 3, "out.svg",
                                true}),
    [](const testing::TestParamInfo<FailingCall>& info) { return info.param.name; });

TEST(SystemReason, IsTheSystemsWordsForTheError) {
    const std::string reason = sim::reasonText(kDiskFull);
    EXPECT_EQ(reason.rfind("error ", 0), std::string::npos) << reason;
    EXPECT_EQ(reason.find("Invalid argument"), std::string::npos) << reason;
    EXPECT_NE(reason.back(), '.');
#if !defined(_WIN32)
    EXPECT_EQ(reason, "No space left on device");
#endif
}

// The small disk the test fixture mounts (160 KB of tmpfs), or why there is none.
struct SmallDisk {
    std::string path;    // as the command names it; empty when there is none
    std::string reason;  // why there is none
};

SmallDisk smallDisk() {
    const char* dir = std::getenv("ORV_SMALL_DISK");
    if (dir == nullptr) return {"", "ORV_SMALL_DISK is not set (the test runs outside ctest)"};
    const std::string unix = dir;
    const auto mounted = readFile(unix + ".mounted");
    if (mounted.empty()) {
        const auto refused = readFile(unix + ".refused");
        return {"", "mount refused it: " + std::string(refused.begin(), refused.end())};
    }
#if defined(_WIN32)
    return {"Z:" + unix, ""};  // Wine's drive for the Unix root
#else
    return {unix, ""};
#endif
}

// Leaves `free` bytes free on the small disk.
void fillDisk(const std::string& disk, size_t free) {
    for (size_t size = 160 * 1024; size > 0; size -= 4096) {
        std::ofstream filler(fs::u8path(disk + "/filler"), std::ios::binary | std::ios::trunc);
        const std::vector<char> bytes(size - std::min(size, free), 'x');
        filler.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        filler.flush();
        if (filler) return;
    }
}

struct FullDiskCase {
    const char* name;
    bool plotOnTheDisk;     // else the stream's output is on it
    sim::CheckedCall seam;  // what fails where there is no small disk
    int nth;
};

void PrintTo(const FullDiskCase& full, std::ostream* os) { *os << full.name; }

class FullDisk : public Robustness, public testing::WithParamInterface<FullDiskCase> {};

// A real full disk for either output: the stream's output larger than the disk, or the
// plot on a disk with a few KB left. Where no small disk could be mounted, the seam makes
// the same call fail and the test says so.
TEST_P(FullDisk, LeavesNeitherOutputOnEitherDisk) {
    const FullDiskCase& full = GetParam();
    const SmallDisk disk = smallDisk();
    std::string stream = path("out.wav");
    std::string plot = path("out.svg");
    if (disk.path.empty()) {
        std::cout << "[ NOTE     ] no small disk (" << disk.reason
                  << "); the full disk is simulated through the seam\n";
        sim::failCheckedCall(full.seam, full.nth, kDiskFull);
    } else {
        (full.plotOnTheDisk ? plot : stream) =
            disk.path + "/out" + (full.plotOnTheDisk ? ".svg" : ".wav");
        fillDisk(disk.path, full.plotOnTheDisk ? 8192 : 160 * 1024);
    }
    const Ran ran = simulate({path("in.wav"), "-o", stream, "--plot", plot});
    const std::string failing = full.plotOnTheDisk ? plot : stream;
    expectFailedWithNothingLeft(ran, "cannot write " + failing + ": " + sim::reasonText(kDiskFull));
    if (!disk.path.empty()) {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(fs::u8path(disk.path)))
            left.push_back(utf8(entry.path().filename()));
        EXPECT_EQ(left, std::vector<std::string>{"filler"});
        fs::remove(fs::u8path(disk.path + "/filler"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FullDisk,
    testing::Values(FullDiskCase{"StreamOutput", false, sim::CheckedCall::Write, 1},
                    FullDiskCase{"PlotOutput", true, sim::CheckedCall::Flush, 2}),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

#if !defined(_WIN32)
// A device that is always full: written directly, it fails at once and the other output
// does not appear.
TEST_F(Robustness, PlotOnAFullDeviceLeavesNoStreamOutput) {
    const Ran ran = simulate({path("in.wav"), "-o", path("out.wav"), "--plot", "/dev/full"});
    expectFailedWithNothingLeft(ran, "cannot write /dev/full: No space left on device");
}
#endif

// What the reader of a pipe sees: a WAV stream whose header gives `claimed` data bytes,
// written by a thread; the test signal's samples at 8000 frames/s follow.
class StreamWriterThread {
public:
    StreamWriterThread(Pipe& pipe, uint32_t claimed, const std::vector<int16_t>& samples)
        : pipe_(pipe) {
        bytes_ = riff(
            {chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", pcmData(samples), claimed)});
        thread_ = std::thread([this] {
            std::fwrite(bytes_.data(), 1, bytes_.size(), pipe_.writeEnd());
            pipe_.closeWrite();
        });
    }
    ~StreamWriterThread() { thread_.join(); }

private:
    Pipe& pipe_;
    std::vector<uint8_t> bytes_;
    std::thread thread_;
};

struct Placeholder {
    const char* name;
    uint32_t claimed;
};

void PrintTo(const Placeholder& placeholder, std::ostream* os) { *os << placeholder.name; }

class StreamedWav : public ScratchDir, public testing::WithParamInterface<Placeholder> {};

// A WAV stream from an audio tool gives a placeholder for its length: the data runs to the
// end of the stream, without a warning, and the Input line says the length is not known.
TEST_P(StreamedWav, RunsToTheEndOfTheStreamWithoutAWarning) {
    const std::vector<int16_t> samples = rampSamples(2 * 3000);
    Pipe pipe;
    ASSERT_NE(pipe.readEnd(), nullptr);
    Ran ran;
    {
        StreamWriterThread writer(pipe, GetParam().claimed, samples);
        ran = simulate({"-", "-o", path("out.wav")}, pipe.readEnd());
    }
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_NE(
        ran.out.find(
            "Input:  standard input, length not known in advance, 4 channels at 8000 frames/s\n"),
        std::string::npos)
        << ran.out;
    EXPECT_EQ(readFile(path("out.wav")), stereoWav(samples, 8000));
}

INSTANTIATE_TEST_SUITE_P(Lengths, StreamedWav,
                         testing::Values(Placeholder{"Zero", 0},
                                         Placeholder{"AllOnes", 0xFFFFFFFFu},
                                         Placeholder{"LargestSigned", 0x7FFFF000u},
                                         Placeholder{"TheTrueLength", 2 * 2 * 3000}),
                         [](const testing::TestParamInfo<Placeholder>& info) {
                             return info.param.name;
                         });

// A recorder that stopped before it wrote the lengths leaves sizes of 0: by name the audio
// that follows is relayed to the end of the file, with one warning, as through a pipe.
TEST_F(Robustness, RecordingWithLengthsOfZeroIsRelayedToTheEnd) {
    const std::vector<int16_t> samples = rampSamples(2 * 3000);
    std::vector<uint8_t> file = stereoWav(samples, 8000);
    std::fill(file.begin() + 4, file.begin() + 8, uint8_t{0});
    std::fill(file.begin() + 40, file.begin() + 44, uint8_t{0});
    writeFile(path("early.wav"), file);
    const Ran ran = simulate({path("early.wav"), "-o", path("out.wav")});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "orv-simulator: warning: " + path("early.wav") +
                           ": the data chunk gives a length of 0, as a recorder that stopped "
                           "early leaves it; using the 12000 bytes to the end of the file\n");
    EXPECT_EQ(readFile(path("out.wav")), stereoWav(samples, 8000));
}

// A raw stream longer than a WAV file holds, known from its file's length, is refused
// before relaying; through standard output as a WAV stream, or as raw bytes, it would go.
TEST_F(Robustness, StreamLongerThanAWavFileHoldsIsRefusedBeforeRelaying) {
    { std::ofstream big(fs::u8path(path("big.raw")), std::ios::binary); }
    fs::resize_file(fs::u8path(path("big.raw")), uint64_t{1} << 32);  // sparse: nothing written
    const Ran ran = simulate({path("big.raw"), "-o", path("out.wav")});
    EXPECT_EQ(ran.status, sim::kExitUsage);
    EXPECT_EQ(ran.err,
              "orv-simulator: error: the stream is too long for a WAV file, which holds at most "
              "4294967256 bytes of samples (it holds 4294967296 bytes); name the output without "
              ".wav for raw bytes (see --help)\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.raw", "in.wav"}));
}

struct InterruptCase {
    const char* name;
    int what;    // the signal, or the console event on Windows
    int status;  // the exit status it ends the run with
};

void PrintTo(const InterruptCase& interrupt, std::ostream* os) { *os << interrupt.name; }

class Interrupt : public ScratchDir, public testing::WithParamInterface<InterruptCase> {};

// Interrupted while it waits for more of its input: one line, the interrupt's exit status,
// the temporary files gone, the host's lines before it kept.
TEST_P(Interrupt, EndsTheRunWithItsStatusAndLeavesNoFile) {
    const InterruptCase& interrupt = GetParam();
    Pipe pipe;
    ASSERT_NE(pipe.readEnd(), nullptr);
    const std::vector<uint8_t> start = riff(
        {chunk("fmt ", fmtBody(1, 2, 8000, 16)), chunk("data", pcmData(rampSamples(2 * 4000)), 0)});
#if !defined(_WIN32)
    const pthread_t runner = pthread_self();
#endif
    std::thread user([&] {
        std::fwrite(start.data(), 1, start.size(), pipe.writeEnd());
        std::fflush(pipe.writeEnd());
        // Once the outputs' temporary files exist the run is under way.
        const auto partial = [&] {
            for (const std::string& name : files()) {
                if (name.find(".partial") != std::string::npos) return true;
            }
            return false;
        };
        for (int i = 0; i < 1000 && !partial(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
#if defined(_WIN32)
        // The system calls the handler on a thread of its own; for a closing console it
        // waits there until the run has taken its files away.
        std::thread system(
            [&] { sim::consoleControl(static_cast<unsigned long>(interrupt.what)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe.closeWrite();
        system.join();
#else
        pthread_kill(runner, interrupt.what);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipe.closeWrite();
#endif
    });
    const Ran ran =
        simulate({"-", "-o", path("out.wav"), "--plot", path("out.svg")}, pipe.readEnd());
    user.join();
    EXPECT_EQ(ran.status, interrupt.status);
    EXPECT_EQ(ran.err, "orv-simulator: interrupted\n");
    EXPECT_EQ(ran.out.rfind("Module: ", 0), 0u) << ran.out;
    EXPECT_EQ(files(), std::vector<std::string>{});
}

const InterruptCase kInterrupts[] = {
#if defined(_WIN32)
    {"CtrlC", CTRL_C_EVENT, sim::kExitInterrupted},
    {"CtrlBreak", CTRL_BREAK_EVENT, sim::kExitInterrupted},
    {"ConsoleClosed", CTRL_CLOSE_EVENT, sim::kExitInterrupted},
#else
    {"Sigint", SIGINT, sim::kExitSigint},
    {"Sigterm", SIGTERM, sim::kExitSigterm},
    {"Sighup", SIGHUP, sim::kExitSighup},
#endif
};

INSTANTIATE_TEST_SUITE_P(Kinds, Interrupt, testing::ValuesIn(kInterrupts),
                         [](const testing::TestParamInfo<InterruptCase>& info) {
                             return info.param.name;
                         });

// A closed pipe on standard output ends the run quietly, as natively for SIGPIPE, with
// the same status on both builds; the other output does not appear.
TEST_F(Robustness, ClosedPipeOnStandardOutputEndsQuietly) {
    Pipe pipe;
    ASSERT_NE(pipe.writeEnd(), nullptr);
    pipe.closeRead();
    const Ran ran =
        simulate({path("in.wav"), "-o", "-", "--plot", path("out.svg")}, nullptr, pipe.writeEnd());
    EXPECT_EQ(ran.status, sim::kExitPipeClosed);
    EXPECT_EQ(ran.err.find("error"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("Wrote"), std::string::npos) << ran.err;
    EXPECT_EQ(files(), std::vector<std::string>{"in.wav"});
}

#if defined(_WIN32)
const char* const kNullDevice = "NUL";
#else
const char* const kNullDevice = "/dev/null";
#endif

// The null device is written directly, as any device is, for either output.
TEST_F(Robustness, NullDeviceTakesEitherOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path("in.wav"), "-o", kNullDevice},
          std::vector<std::string>{path("in.wav"), "-o", path("out.wav"), "--plot", kNullDevice}}) {
        const Ran ran = simulate(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        EXPECT_NE(ran.out.find(std::string("Wrote ") + kNullDevice), std::string::npos) << ran.out;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

#if !defined(_WIN32)
// A named pipe takes the stream as it comes, the same bytes as a file.
TEST_F(Robustness, NamedPipeTakesTheStream) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = readFile(path("fifo")); });
    const Ran piped = simulate({path("in.wav"), "-o", path("fifo"), "--at", "1s", "volume", "50"});
    reader.join();
    ASSERT_EQ(piped.status, 0) << piped.err;
    const Ran file =
        simulate({path("in.wav"), "-o", path("out.raw"), "--at", "1s", "volume", "50"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(received, readFile(path("out.raw")));
}
#endif

// Names outside ASCII, in every file argument, on both builds, printed as UTF-8.
TEST_F(Robustness, NamesOutsideAsciiInAndOut) {
    fs::create_directories(fs::u8path(path("späß 音")));
    fs::copy_file(fs::u8path(path("in.wav")), fs::u8path(path("späß 音/Ünïcødé 音.wav")));
    const std::string module =
        path(std::string("mödul 音") + standin::ModuleLibrary::fileExtension());
    fs::copy_file(fs::u8path(standin::ModuleLibrary::defaultPath()), fs::u8path(module));
    const std::string plan = "1s volume 50\n";
    writeFile(path("plan ä.txt"), std::vector<uint8_t>(plan.begin(), plan.end()));
    const Ran ran =
        simulate({path("späß 音/Ünïcødé 音.wav"), "-o", path("aus gäbe 音.wav"), "--plot",
                  path("bild ß.svg"), "--timeline", path("plan ä.txt"), "--module", module});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("Wrote " + path("aus gäbe 音.wav") + " (2.000 s"), std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("Module: " + module + "\n"), std::string::npos) << ran.out;
    const Ran plain =
        simulate({path("in.wav"), "-o", path("plain.wav"), "--at", "1s", "volume", "50"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readFile(path("aus gäbe 音.wav")), readFile(path("plain.wav")));
    EXPECT_FALSE(readFile(path("bild ß.svg")).empty());
}

struct QuietCase {
    const char* name;
    std::vector<std::string> args;
    const char* warning;
};

void PrintTo(const QuietCase& quiet, std::ostream* os) { *os << quiet.name; }

class QuietRun : public Robustness, public testing::WithParamInterface<QuietCase> {};

// Quiet leaves out the progress bar and the host's lines, never a warning.
TEST_P(QuietRun, StillWarns) {
    writeFile(path("cut.wav"), riff({chunk("fmt ", fmtBody(1, 2, 8000, 16)),
                                     chunk("data", pcmData(rampSamples(2 * 800)), 100000)}));
    const Ran ran = simulate(inDir(GetParam().args, dir_.string()));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err.rfind("orv-simulator: warning: ", 0), 0u) << ran.err;
    EXPECT_NE(ran.err.find(GetParam().warning), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("Module:"), std::string::npos) << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, QuietRun,
    testing::Values(QuietCase{"CutShortInput",
                              {"-q", "{dir}/cut.wav", "-o", "{dir}/out.wav"},
                              "the data chunk claims 100000 bytes but the file holds 3200"},
                    QuietCase{
                        "CallNeverMade",
                        {"-q", "{dir}/cut.wav", "-o", "{dir}/out.wav", "--at", "9s", "volume", "5"},
                        "OrvaneRx2TxSetVolume(5) at 9.000 s was not made: the input ends first"}),
    [](const testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

// A read-only file is not replaced, as a direct write by its owner would fail: exit 2,
// one line, the file as it was (natively also as root).
TEST_F(Robustness, ReadOnlyOutputIsNotReplaced) {
    const std::vector<uint8_t> kept{'k', 'e', 'p', 't'};
    writeFile(path("out.wav"), kept);
    fs::permissions(fs::u8path(path("out.wav")),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Ran ran = simulate({path("in.wav"), "-o", path("out.wav")});
    fs::permissions(fs::u8path(path("out.wav")), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ran.status, sim::kExitUsage);
    EXPECT_EQ(ran.err, "orv-simulator: error: cannot replace " + path("out.wav") +
                           ": the file is read-only (see --help)\n");
    EXPECT_EQ(readFile(path("out.wav")), kept);
    EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

#if !defined(_WIN32)
// A replaced output keeps the mode of the file it replaces, not the one a new file gets.
TEST_F(Robustness, ReplacedOutputKeepsItsMode) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0664}}) {
        writeFile(path("out.wav"), {1});
        ASSERT_EQ(chmod(path("out.wav").c_str(), mode), 0);
        const Ran ran = simulate({path("in.wav"), "-o", path("out.wav")});
        ASSERT_EQ(ran.status, 0) << ran.err;
        struct stat info;
        ASSERT_EQ(stat(path("out.wav").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_GT(info.st_size, 1);
    }
}
#endif

}  // namespace
