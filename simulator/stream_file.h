// Stream data read block by block: 16-bit PCM stereo WAV files (the four-channel stream's
// format), raw byte files for any channel count, standard input, and the built-in test
// signal; and the WAV header the output is written with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// How a stream travels on the bus: frames of `channels` bytes, 16-bit samples big-endian
// (on a four-channel stream each frame is a left and a right sample).
struct StreamFormat {
    int32_t channels = 4;
    double frameRate = 48000.0;  // frames per second
};

// A stream's bytes in order, read block by block in constant memory.
class StreamSource {
public:
    virtual ~StreamSource() = default;

    // Copies the next bytes of the stream into `into`, `size` of them or fewer at the end
    // of the stream; returns how many. Fails with std::runtime_error naming the input.
    virtual size_t read(uint8_t* into, size_t size) = 0;
    // True when the stream has no byte left.
    virtual bool atEnd() = 0;
    // The stream's length in bytes where it is known before reading (a file, the test
    // signal, a WAV header on standard input); a hint, the stream may end elsewhere.
    virtual std::optional<uint64_t> expectedBytes() const = 0;

    const StreamFormat& format() const { return format_; }
    bool isWav() const { return wav_; }
    // What the reader found worth telling the user since the last call (e.g. a data
    // chunk shorter than its header says), one line each.
    std::vector<std::string> takeWarnings();

protected:
    StreamFormat format_;
    bool wav_ = false;
    std::vector<std::string> warnings_;
};

// Opens a stream read from `file`, which `name` labels in messages: a WAV file when `name`
// ends in .wav or the bytes begin like one (16-bit PCM stereo only, samples turned
// big-endian), else raw stream bytes in `rawFormat`. `seekable` lets the reader skip about
// the file (a WAV file with its data chunk before its fmt chunk). `owned` closes the file
// with the source. Fails with std::runtime_error, one line naming the input and saying
// what to do.
std::unique_ptr<StreamSource> openStream(std::FILE* file, bool owned, bool seekable, const std::string& name,
                                         const StreamFormat& rawFormat);

// Opens the file `path` with openStream; fails with std::runtime_error naming the file.
std::unique_ptr<StreamSource> openStreamFile(const std::string& path, const StreamFormat& rawFormat);

// The built-in test signal: `seconds` of a sine per channel (440 Hz left, 660 Hz right)
// at -6 dBFS peak, as four-channel stream bytes.
std::unique_ptr<StreamSource> testSignal(double seconds, double frameRate);

// Largest data chunk whose RIFF size still fits in 32 bits, in whole frames.
constexpr uint32_t kMaxWavData = (0xFFFFFFFFu - 36u) & ~3u;

// The 44-byte header of a 16-bit PCM stereo WAV file at `frameRate` whose data chunk
// holds `dataSize` bytes (followed by one pad byte when that is odd).
std::vector<uint8_t> wavHeader(uint32_t dataSize, double frameRate);

// Turns every 16-bit sample of `size` bytes between the stream's big-endian order and the
// WAV file's little-endian order, in place; `size` is even.
void swapSampleBytes(uint8_t* bytes, size_t size);

// True when the file name ends in ".wav" (any case).
bool hasWavExtension(const std::string& path);

}  // namespace sim
