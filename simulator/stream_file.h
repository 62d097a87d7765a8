// Stream data read block by block: files and standard input (a WAV stream, see wav_file.h,
// or raw stream bytes) and the built-in test signal.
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
    std::vector<std::string> takeWarnings();

protected:
    StreamFormat format_;
    bool wav_ = false;
    bool stream_ = false;
    std::vector<std::string> warnings_;
};

// A file or standard input read in chunks through its descriptor (nothing may have been
// read from `file` through the C library), with the look-ahead a WAV reader needs.
class ByteInput {
public:
    // `seekable`: a regular file, whose size is known and in which the reader may go back.
    // `owned` closes the file with the input.
    ByteInput(std::FILE* file, bool owned, bool seekable, std::string name);
    ~ByteInput();
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    const std::string& name() const { return name_; }
    bool seekable() const { return seekable_; }
    // Bytes from the start of reading to the end of the file, where known.
    std::optional<uint64_t> size() const { return size_; }
    uint64_t position() const { return position_; }

    // Reads up to `size` bytes; fewer only at the end. Fails with std::runtime_error naming
    // the input and the system's reason, or with Interrupted.
    size_t read(uint8_t* into, size_t size);
    // Reads what there is, up to `size` bytes, waiting only when nothing is buffered; 0 at
    // the end. Fails as read() does.
    size_t readSome(uint8_t* into, size_t size);
    // The next `size` bytes (at most a chunk) without taking them; fewer at the end.
    size_t peek(uint8_t* into, size_t size);
    // Passes over `size` bytes; returns how many there were.
    uint64_t skip(uint64_t size);
    // Goes to `offset` from the start of reading (seekable files only).
    void seek(uint64_t offset);
    bool atEnd() { return begin_ == end_ && !fill(); }

private:
    // Reads more bytes behind those buffered (starting afresh when `compact` and all were
    // taken); false at the end of the file.
    bool fill(bool compact = true);

    std::FILE* file_;
    int fd_ = -1;
    bool owned_;
    bool seekable_;
    std::string name_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    uint64_t position_ = 0;
    std::optional<uint64_t> size_;
};

// Opens a stream read from `file`, which `name` labels in messages: a WAV stream when
// `name` ends in .wav or the bytes begin like one, else raw stream bytes in `rawFormat`.
// `seekable`: a regular file (see ByteInput). `owned` closes the file with the source.
// Fails with std::runtime_error, one line naming the input and saying what to do.
std::unique_ptr<StreamSource> openStream(std::FILE* file, bool owned, bool seekable,
                                         const std::string& name, const StreamFormat& rawFormat);

// Opens the file `path` with openStream; fails with std::runtime_error naming the file and
// the system's reason.
std::unique_ptr<StreamSource> openStreamFile(const std::string& path,
                                             const StreamFormat& rawFormat);

// The built-in test signal: `seconds` of a sine per channel (440 Hz left, 660 Hz right)
// at -6 dBFS peak, as four-channel stream bytes.
std::unique_ptr<StreamSource> testSignal(double seconds, double frameRate);

}  // namespace sim
