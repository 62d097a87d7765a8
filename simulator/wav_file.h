// WAV files as the simulator reads and writes them: 16-bit PCM stereo, the four-channel
// stream's format, whose samples turn big-endian on the way in and back on the way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/output_file.h"
#include "simulator/stream_file.h"

namespace sim {

// Reads the WAV stream `input` (16-bit PCM stereo only, samples turned big-endian). Fails
// with std::runtime_error, one line naming the input, which field is wrong and what to do.
// From a file, the data chunk runs as far as its size says and the file goes; a size past
// the end is warned of. From a stream, whose writer may not have known the length (a size
// of 0, or one past the end), the data runs to the end of the stream, without a warning.
std::unique_ptr<StreamSource> openWavSource(std::unique_ptr<ByteInput> input);

// True when `size` bytes at `bytes` begin with a RIFF WAVE header.
bool startsLikeWav(const uint8_t* bytes, size_t size);

// True when the file name ends in ".wav" (any case).
bool hasWavExtension(const std::string& path);

// Largest data chunk whose RIFF size still fits in 32 bits, in whole frames.
constexpr uint32_t kMaxWavData = (0xFFFFFFFFu - 36u) & ~3u;

// The 44-byte header of a 16-bit PCM stereo WAV file at `frameRate` whose data chunk
// holds `dataSize` bytes (followed by one pad byte when that is odd).
std::vector<uint8_t> wavHeader(uint32_t dataSize, double frameRate);

// Turns every 16-bit sample of `size` bytes between the stream's big-endian order and the
// WAV file's little-endian order, in place; `size` is even.
void swapSampleBytes(uint8_t* bytes, size_t size);

// Writes the transmit stream as it comes: raw bytes, or a WAV file whose samples turn
// little-endian (a sample may be split between two transmit buffers). The WAV header gives
// `expected` bytes (or, unknown, the largest size, which readers take for "to the end")
// and is corrected at the end where the output can go back.
class StreamWriter {
public:
    // `lengthKnown`: `expected` was known in advance, so that a header a pipe cannot
    // correct is worth a warning.
    StreamWriter(OutputFile& file, bool wav, double frameRate, std::optional<uint64_t> expected,
                 bool lengthKnown);

    // Appends transmit bytes; fails as OutputFile::append() does.
    void write(const uint8_t* data, size_t size);
    // Ends the stream; returns a warning when its WAV header could not be corrected.
    std::string finish();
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

}  // namespace sim
