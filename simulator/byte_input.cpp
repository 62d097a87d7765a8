#include "simulator/byte_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "simulator/interrupt.h"

namespace sim {

namespace {

// Bytes read from the input at a time; a multiple of the WAV frame.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

ByteInput::ByteInput(std::FILE* file, bool owned, bool seekable, std::string name)
    : file_(file), owned_(owned), seekable_(seekable), name_(std::move(name)), buffer_(kChunk) {
#if defined(_WIN32)
    fd_ = _fileno(file_);
#else
    fd_ = fileno(file_);
#endif
    if (!seekable_) return;
#if defined(_WIN32)
    struct _stati64 info;
    const bool known = _fstati64(fd_, &info) == 0;
    const int64_t at = _lseeki64(fd_, 0, SEEK_CUR);
#else
    struct stat info;
    const bool known = fstat(fd_, &info) == 0;
    const int64_t at = lseek(fd_, 0, SEEK_CUR);
#endif
    if (known && at >= 0 && info.st_size >= at) size_ = static_cast<uint64_t>(info.st_size - at);
}

ByteInput::ByteInput(const uint8_t* bytes, size_t size, bool seekable, std::string name,
                     size_t perRead)
    : inMemory_(true),
      memory_(bytes),
      memorySize_(size),
      perRead_(perRead),
      seekable_(seekable),
      name_(std::move(name)),
      buffer_(kChunk) {
    if (seekable_) size_ = size;
}

ByteInput::~ByteInput() {
    if (owned_) std::fclose(file_);
}

size_t ByteInput::read(uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size && (begin_ < end_ || fill())) {
        const size_t n = std::min(size - done, end_ - begin_);
        std::memcpy(into + done, buffer_.data() + begin_, n);
        begin_ += n;
        done += n;
    }
    position_ += done;
    return done;
}

size_t ByteInput::readSome(uint8_t* into, size_t size) {
    if (begin_ == end_ && !fill()) return 0;
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(into, buffer_.data() + begin_, n);
    begin_ += n;
    position_ += n;
    return n;
}

size_t ByteInput::peek(uint8_t* into, size_t size) {
    if (end_ - begin_ < size) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < size && fill(false)) {
        }
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(into, buffer_.data() + begin_, n);
    return n;
}

uint64_t ByteInput::skip(uint64_t size) {
    uint64_t done = 0;
    while (done < size && (begin_ < end_ || fill())) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, end_ - begin_));
        begin_ += n;
        done += n;
    }
    position_ += done;
    return done;
}

void ByteInput::seek(uint64_t offset) {
    if (!seekable_) throw std::logic_error("seek on a stream that cannot seek");
    if (inMemory_) {
        memoryAt_ = static_cast<size_t>(std::min<uint64_t>(offset, memorySize_));
    } else {
        // The file stands at the end of the buffer's bytes; go back from there.
        const int64_t fileAt = static_cast<int64_t>(position_ + (end_ - begin_));
        const int64_t delta = static_cast<int64_t>(offset) - fileAt;
#if defined(_WIN32)
        const bool failed = _lseeki64(fd_, delta, SEEK_CUR) < 0;
#else
        const bool failed = lseek(fd_, static_cast<off_t>(delta), SEEK_CUR) < 0;
#endif
        if (failed) throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
    }
    begin_ = end_ = 0;
    eof_ = false;
    position_ = offset;
}

bool ByteInput::fill(bool compact) {
    if (eof_) return false;
    if (compact && begin_ == end_) begin_ = end_ = 0;
    const size_t room = buffer_.size() - end_;
    size_t got = 0;
    if (inMemory_) {
        got = std::min(memorySize_ - memoryAt_, perRead_ != 0 ? std::min(room, perRead_) : room);
        if (got != 0) std::memcpy(buffer_.data() + end_, memory_ + memoryAt_, got);
        memoryAt_ += got;
    } else {
        got = readFile(buffer_.data() + end_, room);
    }
    end_ += got;
    eof_ = got == 0;
    return got > 0;
}

size_t ByteInput::readFile(uint8_t* into, size_t room) {
    // Through the descriptor, so that a pipe gives what it holds without waiting for more.
    for (;;) {
#if defined(_WIN32)
        const int got = _read(fd_, into, static_cast<unsigned>(std::min<size_t>(room, 1u << 30)));
#else
        const ssize_t got = ::read(fd_, into, room);
#endif
        if (got >= 0) return static_cast<size_t>(got);
        // A read that a signal ended early: the run stops if it asked for that, else reads on.
        const int error = errno;
        stopIfInterrupted();
        if (error == EINTR) continue;
        throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(error));
    }
}

}  // namespace sim
