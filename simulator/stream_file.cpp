#include "simulator/stream_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kWavFrameBytes = 4;  // two 16-bit samples
// The tail of the PCM sub-format GUID that follows the format code in an extensible fmt chunk.
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

bool hasTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

struct WavFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

WavFormat parseFmt(const uint8_t* body, uint32_t size, const std::string& name) {
    if (size < 16) throw std::runtime_error(name + ": the WAV fmt chunk is too short");
    WavFormat format;
    format.tag = le16(body);
    format.channels = le16(body + 2);
    format.rate = le32(body + 4);
    format.blockAlign = le16(body + 12);
    format.bits = le16(body + 14);
    if (format.tag == kFormatExtensible) {
        // cbSize, valid bits and channel mask precede the sub-format GUID.
        if (size < 40) throw std::runtime_error(name + ": the WAV extensible fmt chunk is too short");
        const uint8_t* guid = body + 24;
        const bool pcm = le16(guid) == kFormatPcm && std::memcmp(guid + 2, kPcmGuidTail, 14) == 0;
        format.tag = pcm ? kFormatPcm : 0;
    }
    return format;
}

}  // namespace

bool hasWavExtension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".wav";
}

bool looksLikeWav(const std::vector<uint8_t>& file) {
    return file.size() >= 12 && hasTag(file.data(), "RIFF") && hasTag(file.data() + 8, "WAVE");
}

std::vector<uint8_t> readRawFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    return bytes;
}

LoadedStream parseWav(const std::vector<uint8_t>& file, const std::string& name) {
    if (!looksLikeWav(file)) throw std::runtime_error(name + " is not a WAV file (no RIFF WAVE header)");
    LoadedStream loaded;
    bool haveFormat = false;
    WavFormat format;
    bool haveData = false;
    uint64_t dataStart = 0;
    uint64_t dataSize = 0;

    // Chunks follow one another, each padded to an even size; the RIFF size is not trusted.
    uint64_t offset = 12;
    while (offset + 8 <= file.size()) {
        const uint8_t* header = file.data() + offset;
        const uint64_t bodyStart = offset + 8;
        const uint64_t available = file.size() - bodyStart;
        uint64_t size = le32(header + 4);
        if (hasTag(header, "fmt ") && !haveFormat) {
            if (size > available) {
                throw std::runtime_error(name + ": the WAV fmt chunk runs past the end of the file");
            }
            format = parseFmt(file.data() + bodyStart, static_cast<uint32_t>(size), name);
            haveFormat = true;
        } else if (hasTag(header, "data") && !haveData) {
            if (size > available) {
                loaded.warnings.push_back(name + ": the data chunk claims " + std::to_string(size) +
                                          " bytes but the file holds " + std::to_string(available) +
                                          "; using those");
                size = available;
            }
            haveData = true;
            dataStart = bodyStart;
            dataSize = size;
        }
        if (size > available) break;
        offset = bodyStart + size + (size & 1);
    }

    if (!haveFormat) throw std::runtime_error(name + ": the WAV file has no fmt chunk");
    if (!haveData) throw std::runtime_error(name + ": the WAV file has no data chunk");
    if (format.tag != kFormatPcm || format.channels != 2 || format.bits != 16 ||
        format.blockAlign != kWavFrameBytes) {
        throw std::runtime_error(name + " is not 16-bit PCM stereo (format " +
                                 std::to_string(format.tag) + ", " +
                                 std::to_string(format.channels) + " channels, " +
                                 std::to_string(format.bits) + " bits)");
    }
    if (format.rate == 0) throw std::runtime_error(name + ": the WAV file gives a sample rate of 0");

    const uint64_t whole = dataSize - dataSize % kWavFrameBytes;
    if (whole != dataSize) {
        loaded.warnings.push_back(name + ": the data chunk ends in a partial frame of " +
                                  std::to_string(dataSize - whole) + " bytes; dropped");
    }
    StreamData& stream = loaded.stream;
    stream.channels = 4;
    stream.frameRate = format.rate;
    stream.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(dataStart),
                        file.begin() + static_cast<std::ptrdiff_t>(dataStart + whole));
    swapSampleBytes(stream.bytes);
    return loaded;
}

LoadedStream readWavFile(const std::string& path) { return parseWav(readRawFile(path), path); }

void swapSampleBytes(std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

std::vector<uint8_t> wavHeader(uint32_t dataSize, double frameRate) {
    const auto rate = static_cast<uint32_t>(std::lround(frameRate));
    std::vector<uint8_t> out;
    putTag(out, "RIFF");
    putLe32(out, 36 + dataSize + (dataSize & 1));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putLe32(out, 16);
    putLe16(out, kFormatPcm);
    putLe16(out, 2);
    putLe32(out, rate);
    putLe32(out, rate * kWavFrameBytes);
    putLe16(out, kWavFrameBytes);
    putLe16(out, 16);
    putTag(out, "data");
    putLe32(out, dataSize);
    return out;
}

StreamData testSignal(double seconds, double frameRate) {
    constexpr double kPi = 3.14159265358979323846;
    const double amplitude = 32767.0 * std::pow(10.0, -6.0 / 20.0);
    const double frequencies[2] = {440.0, 660.0};
    StreamData stream;
    stream.channels = 4;
    stream.frameRate = frameRate;
    const auto frames = static_cast<size_t>(std::llround(seconds * frameRate));
    stream.bytes.reserve(frames * 4);
    for (size_t n = 0; n < frames; ++n) {
        for (double frequency : frequencies) {
            const auto sample = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2.0 * kPi * frequency * static_cast<double>(n) / frameRate)));
            const auto bits = static_cast<uint16_t>(sample);
            stream.bytes.push_back(static_cast<uint8_t>(bits >> 8));
            stream.bytes.push_back(static_cast<uint8_t>(bits));
        }
    }
    return stream;
}

}  // namespace sim
