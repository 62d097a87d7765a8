// The transmit stream as the run writes it to its output: raw bytes as the bus carries
// them, or a WAV file (see wav_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/output_file.h"
#include "simulator/wav_file.h"

namespace sim {

// A stream longer than a WAV file holds went to a WAV output file.
struct StreamTooLong : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the transmit stream as it comes: raw bytes, or a WAV file whose samples turn
// little-endian (a sample may be split between two transmit buffers). The WAV header gives
// `expected` bytes (or, unknown, the largest size, which readers take for "to the end")
// and is corrected at the end where the output can go back. A WAV output file takes at most
// `wavLimit` bytes of samples, the most its header can count: a longer stream fails with
// StreamTooLong, at once when `expected` is its known length, else as it passes the limit.
// Standard output, a device or a named pipe carries a WAV stream of any length.
class StreamWriter {
public:
    // `lengthKnown`: `expected` was known in advance, so that a header a pipe cannot
    // correct is worth a warning.
    StreamWriter(OutputFile& file, bool wav, double frameRate, std::optional<uint64_t> expected,
                 bool lengthKnown, uint64_t wavLimit = kMaxWavData);

    // Appends transmit bytes; fails as OutputFile::append() does, or with StreamTooLong.
    void write(const uint8_t* data, size_t size);
    // Ends the stream; returns a warning when its WAV header could not be corrected.
    std::string finish();
    uint64_t bytes() const { return bytes_; }

private:
    // The start of the message of a stream too long for a WAV file.
    std::string tooLong() const;

    OutputFile& file_;
    bool wav_;
    double frameRate_;
    std::vector<uint8_t> staging_;
    bool lengthKnown_ = false;
    uint64_t wavLimit_;
    uint32_t headerSize_ = 0;
    uint64_t bytes_ = 0;
    bool held_ = false;  // a sample's high byte waits for its low byte
    uint8_t high_ = 0;
};

}  // namespace sim
