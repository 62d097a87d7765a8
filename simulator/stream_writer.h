// The transmit stream as the run writes it to its output: raw bytes as the bus carries
// them, or a WAV file (see wav_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/output_file.h"

namespace sim {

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
