// WAV files as the simulator reads and writes them: 16-bit PCM stereo, the four-channel
// stream's format, whose samples turn big-endian on the way in and back on the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/byte_input.h"
#include "simulator/stream_source.h"

namespace sim {

// Reads the WAV stream `input` (16-bit PCM stereo only, samples turned big-endian). Fails
// with std::runtime_error, one line naming the input, what it is instead or which field is
// wrong, and what to do. From a file, the data chunk runs as far as its size says and the
// file goes; a size past the end, or of 0 as a recorder that stopped early leaves it, is
// warned of and the data runs to the end of the file. From a stream, whose writer may not
// have known the length (a size of 0, or one past the end), the data runs to the end of the
// stream, without a warning.
std::unique_ptr<StreamSource> openWavSource(std::unique_ptr<ByteInput> input);

// True when `size` bytes at `bytes` begin with a RIFF WAVE header.
bool startsLikeWav(const uint8_t* bytes, size_t size);

// True when `size` bytes at `bytes` begin as a RIFF file does, a WAV file's kin included:
// with "RIFF", "RIFX" or "RF64", or, fewer than four, with the start of one.
bool beginsLikeRiff(const uint8_t* bytes, size_t size);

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

}  // namespace sim
