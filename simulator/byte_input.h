// The bytes of an input as a reader takes them: a file or standard input read in chunks
// through its descriptor, or bytes in memory read the same way, with the look-ahead a WAV
// reader needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ByteInput {
public:
    // `file` read through its descriptor (nothing may have been read from it through the C
    // library). `seekable`: a regular file, whose size is known and in which the reader may
    // go back. `owned` closes the file with the input.
    ByteInput(std::FILE* file, bool owned, bool seekable, std::string name);
    // The `size` bytes at `bytes`, which outlive the input: read as a file is when
    // `seekable`, else as a pipe is, at most `perRead` bytes (0: any number) coming at a time.
    ByteInput(const uint8_t* bytes, size_t size, bool seekable, std::string name,
              size_t perRead = 0);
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
    // Goes to `offset` from the start of reading (seekable inputs only).
    void seek(uint64_t offset);
    bool atEnd() { return begin_ == end_ && !fill(); }

private:
    // Reads more bytes behind those buffered (starting afresh when `compact` and all were
    // taken); false at the end of the input.
    bool fill(bool compact = true);
    // The next bytes of the file into `into`, at most `room`; 0 at its end.
    size_t readFile(uint8_t* into, size_t room);

    std::FILE* file_ = nullptr;
    int fd_ = -1;
    bool inMemory_ = false;
    const uint8_t* memory_ = nullptr;
    size_t memorySize_ = 0;
    size_t memoryAt_ = 0;
    size_t perRead_ = 0;
    bool owned_ = false;
    bool seekable_;
    std::string name_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    uint64_t position_ = 0;
    std::optional<uint64_t> size_;
};

}  // namespace sim
