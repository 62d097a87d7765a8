// A stream as the simulator relays it: its format on the bus and its bytes, read block by
// block from wherever they come (a WAV or raw file, standard input, the test signal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The highest frame rate the simulator takes, from --rate or from a WAV file's header.
constexpr double kMaxFrameRate = 1.0e6;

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
    // of the stream; returns how many. Fails with std::runtime_error naming the input, or
    // with Interrupted.
    virtual size_t read(uint8_t* into, size_t size) = 0;
    // True when the stream has no byte left.
    virtual bool atEnd() = 0;
    // The stream's length in bytes: known before reading for a file and the test signal;
    // on a stream (a pipe), what its WAV header gives, a hint only.
    virtual std::optional<uint64_t> expectedBytes() const = 0;

    const StreamFormat& format() const { return format_; }
    bool isWav() const { return wav_; }
    // Read from a pipe or another stream whose length is not known in advance.
    bool isStream() const { return stream_; }
    // What the reader found worth telling the user since the last call (e.g. a data
    // chunk shorter than its header says), one line each.
    std::vector<std::string> takeWarnings() { return std::exchange(warnings_, {}); }

protected:
    StreamFormat format_;
    bool wav_ = false;
    bool stream_ = false;
    std::vector<std::string> warnings_;
};

}  // namespace sim
