// Stream data on disk: 16-bit PCM stereo WAV files (the four-channel stream's format),
// raw byte files for any channel count, and the built-in test signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A synchronous stream as it travels on the bus: frames of `channels` bytes, 16-bit
// samples big-endian (on a four-channel stream each frame is a left and a right sample).
struct StreamData {
    std::vector<uint8_t> bytes;
    int32_t channels = 4;
    double frameRate = 48000.0;  // frames per second
};

// What was read, with the notes worth telling the user (e.g. a truncated data chunk).
struct LoadedStream {
    StreamData stream;
    std::vector<std::string> warnings;
};

// Reads a 16-bit PCM stereo WAV file into four-channel stream bytes (samples turned
// big-endian). Fails with std::runtime_error, one line naming the file, on anything else.
LoadedStream readWavFile(const std::string& path);

// Parses WAV file contents as readWavFile does; `name` only labels the messages.
LoadedStream parseWav(const std::vector<uint8_t>& file, const std::string& name);

// The 44-byte header of a 16-bit PCM stereo WAV file at `frameRate` whose data chunk
// holds `dataSize` bytes (followed by one pad byte when that is odd).
std::vector<uint8_t> wavHeader(uint32_t dataSize, double frameRate);

// Turns every whole 16-bit sample between the stream's big-endian order and the WAV file's
// little-endian order, in place; a trailing odd byte stays as it is.
void swapSampleBytes(std::vector<uint8_t>& bytes);

// Reads a file's bytes unchanged; fails with std::runtime_error naming the file.
std::vector<uint8_t> readRawFile(const std::string& path);

// True when the file name ends in ".wav" (any case).
bool hasWavExtension(const std::string& path);

// True when the bytes begin like a RIFF WAVE file.
bool looksLikeWav(const std::vector<uint8_t>& file);

// The built-in test signal: `seconds` of a sine per channel (440 Hz left, 660 Hz right)
// at -6 dBFS peak, as four-channel stream bytes.
StreamData testSignal(double seconds, double frameRate);

}  // namespace sim
