// Helpers of the simulator's tests: a scratch directory per test, running the command
// in-process (with files standing in for standard input and output), building WAV files
// and computing what the relay makes of a stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "host/relay_rules.h"
#include "simulator/simulator.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace simtest {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// A path in UTF-8, as the command takes file names on both builds.
inline std::string utf8(const fs::path& path) { return path.u8string(); }

// Runs the command; `input` and `output`, where given, stand for standard input and output.
inline Ran simulate(const std::vector<std::string>& args, std::FILE* input = nullptr,
                    std::FILE* output = nullptr) {
    std::ostringstream out;
    std::ostringstream err;
    sim::Console console{out, err};
    if (input != nullptr) console.input = input;
    if (output != nullptr) console.output = output;
    Ran ran;
    ran.status = sim::runSimulator(args, console);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs in `dir` as the current directory, going back to the one before on destruction.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : before_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InDirectory() { fs::current_path(before_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path before_;
};

// `path` as a user of a Unix shell writes it: rooted at "/", without a drive. Under Wine
// that is the file's Unix path; on Windows itself, the path on the current drive.
inline std::string rootedPath(const fs::path& path) {
    std::string text = fs::absolute(path).string();
#if defined(_WIN32)
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName != nullptr) {
        char* name = unixName(fs::absolute(path).wstring().c_str());
        if (name != nullptr) {
            text = name;
            HeapFree(GetProcessHeap(), 0, name);
            return text;
        }
    }
    if (text.size() > 2 && text[1] == ':') text = text.substr(2);
    std::replace(text.begin(), text.end(), '\\', '/');
#endif
    return text;
}

// A fresh scratch directory for each test, removed afterwards.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        dir_ = fs::temp_directory_path() /
               ("orv-sim-" + name + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The file `name` (UTF-8) in the scratch directory, in UTF-8 as the command takes it.
    std::string path(const std::string& name) const { return utf8(dir_ / fs::u8path(name)); }

    // The files in the scratch directory, by name.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A pipe as the command meets one on standard input or output, both ends binary.
class Pipe {
public:
    Pipe() {
        int ends[2] = {-1, -1};
#if defined(_WIN32)
        const bool made = _pipe(ends, 1 << 16, _O_BINARY) == 0;
#else
        const bool made = pipe(ends) == 0;
#endif
        if (made) {
#if defined(_WIN32)
            read_ = _fdopen(ends[0], "rb");
            write_ = _fdopen(ends[1], "wb");
#else
            read_ = fdopen(ends[0], "rb");
            write_ = fdopen(ends[1], "wb");
#endif
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    std::FILE* readEnd() const { return read_; }
    std::FILE* writeEnd() const { return write_; }
    void closeRead() {
        if (read_ != nullptr) std::fclose(read_);
        read_ = nullptr;
    }
    void closeWrite() {
        if (write_ != nullptr) std::fclose(write_);
        write_ = nullptr;
    }

private:
    std::FILE* read_ = nullptr;
    std::FILE* write_ = nullptr;
};

// A module of this build beside the tests, e.g. "orv_fake_keeps".
inline std::string besideTests(const std::string& stem) {
    const std::string module = standin::ModuleLibrary::defaultPath();
    const size_t slash = module.find_last_of("/\\");
    return module.substr(0, slash + 1) + stem + standin::ModuleLibrary::fileExtension();
}

// ---- WAV building ----

inline void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One chunk; `size` overrides the size field (e.g. to claim more than the body holds).
inline std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& body,
                                  int64_t size = -1) {
    std::vector<uint8_t> out(id, id + 4);
    putLe(out, size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (size < 0 && body.size() % 2 != 0) out.push_back(0);
    return out;
}

inline std::vector<uint8_t> fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    std::vector<uint8_t> body;
    putLe(body, tag, 2);
    putLe(body, channels, 2);
    putLe(body, rate, 4);
    putLe(body, rate * align, 4);
    putLe(body, align, 2);
    putLe(body, bits, 2);
    return body;
}

// An extensible fmt body for 16-bit stereo with the given sub-format code (1 PCM, 3 float).
inline std::vector<uint8_t> extensibleFmtBody(uint16_t subFormat, uint32_t rate) {
    std::vector<uint8_t> body = fmtBody(0xFFFE, 2, rate, 16);
    putLe(body, 22, 2);  // cbSize
    putLe(body, 16, 2);  // valid bits
    putLe(body, 3, 4);   // channel mask: front left and right
    putLe(body, subFormat, 2);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), tail, tail + 14);
    return body;
}

inline std::vector<uint8_t> riff(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    putLe(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// 16-bit stereo PCM sample data, little-endian as in a WAV file.
inline std::vector<uint8_t> pcmData(const std::vector<int16_t>& interleaved) {
    std::vector<uint8_t> out;
    for (int16_t sample : interleaved) putLe(out, static_cast<uint16_t>(sample), 2);
    return out;
}

inline std::vector<uint8_t> stereoWav(const std::vector<int16_t>& interleaved, uint32_t rate) {
    return riff({chunk("fmt ", fmtBody(1, 2, rate, 16)), chunk("data", pcmData(interleaved))});
}

// ---- the relay's arithmetic ----

// A script call as it takes effect: from stream frame `frame` on.
struct Effect {
    size_t frame;
    bool isVolume;
    int32_t first;
    int32_t second;
};

// The four-channel stream's samples (left, right interleaved) after the relay with the
// given calls, each frame written by the relay's rules as the stream carries it, high byte
// first.
inline std::vector<int16_t> relayedSamples(const std::vector<int16_t>& input,
                                           const std::vector<Effect>& effects) {
    std::vector<int16_t> out(input.size());
    double volume = 1.0;
    int32_t mute = relay_rules::kNoMute;
    size_t next = 0;
    for (size_t frame = 0; frame < input.size() / 2; ++frame) {
        for (; next < effects.size() && effects[next].frame <= frame; ++next) {
            const Effect& e = effects[next];
            if (e.isVolume) {
                volume = relay_rules::volumeFactor(e.first).value_or(volume);
            } else if (const auto setting = relay_rules::muteSetting(e.first, e.second)) {
                mute = relay_rules::mutedChannel(*setting);
            }
        }
        uint8_t received[4];
        uint8_t sent[4];
        for (int c = 0; c < 2; ++c) {
            const auto sample = static_cast<uint16_t>(input[2 * frame + c]);
            received[2 * c] = static_cast<uint8_t>(sample >> 8);
            received[2 * c + 1] = static_cast<uint8_t>(sample);
        }
        relay_rules::writePiece(sent, received, 4, true, volume, mute);
        for (int c = 0; c < 2; ++c) {
            const auto sample = static_cast<uint16_t>((sent[2 * c] << 8) | sent[2 * c + 1]);
            out[2 * frame + c] = static_cast<int16_t>(sample);
        }
    }
    return out;
}

}  // namespace simtest
