/*
 * Turns a file, a pipe or a computed pair of sines into one run of bytes that the caller pulls in
 * blocks. A path is checked and opened, then its first bytes are peeked to choose between the WAV
 * reader and raw bytes. File data passes through ByteInput's single buffer, where the bytes from
 * begin_ to end_ are read but not yet taken and only fill() adds more. position_ counts the bytes
 * taken since reading began, so the descriptor stands end_ - begin_ bytes ahead of it.
 */
#include "simulator/stream_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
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
#include "simulator/system_file.h"
#include "simulator/wav_file.h"

namespace sim {

namespace {

// Bytes read from the file at a time; a multiple of the WAV frame.
constexpr size_t kChunk = 64 * 1024;

// Passes the bytes on unchanged; raw data has no header, so its format is whatever the caller
// states.
class RawSource final : public StreamSource {
public:
    RawSource(std::unique_ptr<ByteInput> input, const StreamFormat& format)
        : input_(std::move(input)) {
        format_ = format;
        stream_ = !input_->seekable();
    }
    size_t read(uint8_t* into, size_t size) override { return input_->read(into, size); }
    bool atEnd() override { return input_->atEnd(); }
    std::optional<uint64_t> expectedBytes() const override { return input_->size(); }

private:
    std::unique_ptr<ByteInput> input_;
};

// Makes one 4-byte frame at a time. A read may stop inside a frame: the first 6 bytes leave
// offset_ at 2 and next_ at 2, and the next read goes on from there.
class TestSignal final : public StreamSource {
public:
    // Rounds to whole frames: 0.5 s at 44100 gives 22050 frames, or 88200 bytes. The peak is 32767
    // * 10^(-0.3), about 16422.
    TestSignal(double seconds, double frameRate)
        : frames_(static_cast<uint64_t>(std::llround(seconds * frameRate))),
          amplitude_(32767.0 * std::pow(10.0, -6.0 / 20.0)) {
        format_.channels = 4;
        format_.frameRate = frameRate;
    }

    size_t read(uint8_t* into, size_t size) override {
        size_t done = 0;
        while (done < size && !atEnd()) {
            if (offset_ == 4) makeFrame();
            const size_t n = std::min<size_t>(size - done, 4 - offset_);
            std::memcpy(into + done, frame_ + offset_, n);
            offset_ += static_cast<uint32_t>(n);
            done += n;
        }
        return done;
    }

    // next_ reaches frames_ when the last frame is made, before its bytes are read, so offset_ has
    // to be checked too.
    bool atEnd() override { return offset_ == 4 && next_ == frames_; }
    std::optional<uint64_t> expectedBytes() const override { return frames_ * 4; }

private:
    // Takes the phase from the frame number instead of adding steps, so rounding errors do not
    // build up. At 48000, frame 1 holds 945 and 1417, stored as 03 B1 05 89.
    void makeFrame() {
        constexpr double kPi = 3.14159265358979323846;
        const double frequencies[2] = {440.0, 660.0};
        for (int c = 0; c < 2; ++c) {
            const auto sample = static_cast<int16_t>(
                std::lround(amplitude_ * std::sin(2.0 * kPi * frequencies[c] *
                                                  static_cast<double>(next_) / format_.frameRate)));
            const auto bits = static_cast<uint16_t>(sample);
            frame_[2 * c] = static_cast<uint8_t>(bits >> 8);
            frame_[2 * c + 1] = static_cast<uint8_t>(bits);
        }
        ++next_;
        offset_ = 0;
    }

    uint64_t frames_;
    double amplitude_;
    uint64_t next_ = 0;
    uint8_t frame_[4] = {};
    uint32_t offset_ = 4;  // bytes of frame_ already read
};

}  // namespace

std::vector<std::string> StreamSource::takeWarnings() { return std::exchange(warnings_, {}); }

ByteInput::ByteInput(std::FILE* file, bool owned, bool seekable, std::string name)
    : file_(file), owned_(owned), seekable_(seekable), name_(std::move(name)), buffer_(kChunk) {
#if defined(_WIN32)
    fd_ = _fileno(file_);
#else
    fd_ = fileno(file_);
#endif
    // A pipe has no size to ask for, so size_ stays empty.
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
    // Counted from where the file stands now, to match position_ starting at 0: at offset 100 of
    // 1000 bytes the size is 900.
    if (known && at >= 0 && info.st_size >= at) size_ = static_cast<uint64_t>(info.st_size - at);
}

ByteInput::~ByteInput() {
    if (owned_) std::fclose(file_);
}

// Keeps filling until `size` bytes are copied, so a pipe that delivers small pieces does not cut a
// block short.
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

// Fills at most once: a pipe holding 100 bytes answers a request for 4096 with 100.
size_t ByteInput::readSome(uint8_t* into, size_t size) {
    if (begin_ == end_ && !fill()) return 0;
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(into, buffer_.data() + begin_, n);
    begin_ += n;
    position_ += n;
    return n;
}

size_t ByteInput::peek(uint8_t* into, size_t size) {
    // Moves the untaken bytes to the front to make room behind them. With 6 bytes left at the
    // buffer's end, a peek of 12 keeps those 6 and reads on.
    if (end_ - begin_ < size) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        // `size` must fit the buffer: with no room left the read returns 0, which fill() takes for
        // the end of the file.
        while (end_ < size && fill(false)) {
        }
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(into, buffer_.data() + begin_, n);
    return n;
}

// Reads and drops the bytes instead of seeking, so it works on pipes too.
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
    // The file stands at the end of the buffer's bytes; go back from there.
    const int64_t fileAt = static_cast<int64_t>(position_ + (end_ - begin_));
    // With 44 bytes taken and 65492 buffered the file stands at 65536, so going to 12 moves it by
    // -65524.
    const int64_t delta = static_cast<int64_t>(offset) - fileAt;
#if defined(_WIN32)
    const bool failed = _lseeki64(fd_, delta, SEEK_CUR) < 0;
#else
    const bool failed = lseek(fd_, static_cast<off_t>(delta), SEEK_CUR) < 0;
#endif
    if (failed) throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
    // The buffered bytes belong to the old place, and an end seen there no longer holds.
    begin_ = end_ = 0;
    eof_ = false;
    position_ = offset;
}

bool ByteInput::fill(bool compact) {
    if (eof_) return false;
    // Without this restart end_ would reach the buffer's size and leave no room to read into.
    if (compact && begin_ == end_) begin_ = end_ = 0;
    // Through the descriptor, so that a pipe gives what it holds without waiting for more.
    for (;;) {
        const size_t room = buffer_.size() - end_;
#if defined(_WIN32)
        const int got = _read(fd_, buffer_.data() + end_,
                              static_cast<unsigned>(std::min<size_t>(room, 1u << 30)));
#else
        const ssize_t got = ::read(fd_, buffer_.data() + end_, room);
#endif
        if (got > 0) {
            end_ += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) break;
        // A read that a signal ended early: the run stops if it asked for that, else reads on.
        const int error = errno;
        stopIfInterrupted();
        if (error == EINTR) continue;
        throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(error));
    }
    eof_ = true;
    return false;
}

std::unique_ptr<StreamSource> openStream(std::FILE* file, bool owned, bool seekable,
                                         const std::string& name, const StreamFormat& rawFormat) {
    // Made before the peek, so that an owned file is closed if peeking throws.
    auto input = std::make_unique<ByteInput>(file, owned, seekable, name);
    uint8_t start[12];
    // Peeked, not read: the chosen source must still get these bytes, and a pipe cannot go back.
    const size_t got = input->peek(start, sizeof start);
    if (startsLikeWav(start, got) || hasWavExtension(name)) return openWavSource(std::move(input));
    return std::make_unique<RawSource>(std::move(input), rawFormat);
}

std::unique_ptr<StreamSource> openStreamFile(const std::string& path,
                                             const StreamFormat& rawFormat) {
    // Checked first because some systems open a directory for reading and fail only at the first
    // read. A pipe or device named by path is read as a stream, since just a regular file counts
    // as seekable.
    const PathInfo info = pathInfo(path);
    if (info.type == PathInfo::Type::Directory) {
        throw std::runtime_error("cannot read " + path + ": it is a directory; name a file");
    }
    SystemError error;
    std::FILE* file = openForReading(path, error);
    if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + reasonText(error));
    return openStream(file, true, info.type == PathInfo::Type::Regular, path, rawFormat);
}

std::unique_ptr<StreamSource> testSignal(double seconds, double frameRate) {
    return std::make_unique<TestSignal>(seconds, frameRate);
}

}  // namespace sim
