#include "simulator/stream_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace sim {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kWavFrameBytes = 4;  // two 16-bit samples
// The tail of the PCM sub-format GUID that follows the format code in an extensible fmt chunk.
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Bytes read from the file at a time; a multiple of the WAV frame.
constexpr size_t kChunk = 64 * 1024;
// fmt chunk bytes looked at; the rest of a longer chunk is skipped.
constexpr size_t kFmtBytesRead = 64;
// A data chunk size this large on standard input comes from a writer that did not know
// the length: the data runs to the end of the stream.
constexpr uint32_t kUnknownDataSize = 0xFFFFF000u;
const char* const kHowToConvert =
    "the simulator takes 16-bit PCM stereo WAV files (any audio editor or converter makes one), "
    "or raw stream bytes with --channels";

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

bool hasTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

std::string counted(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// A file or standard input read in chunks, with the look-ahead the WAV parser needs.
class ByteInput {
public:
    ByteInput(std::FILE* file, bool owned, bool seekable, std::string name)
        : file_(file), owned_(owned), seekable_(seekable), name_(std::move(name)), buffer_(kChunk) {
        if (!seekable_) return;
#if defined(_WIN32)
        struct _stati64 info;
        const bool known = _fstati64(_fileno(file_), &info) == 0;
        const int64_t at = _ftelli64(file_);
#else
        struct stat info;
        const bool known = fstat(fileno(file_), &info) == 0;
        const int64_t at = ftello(file_);
#endif
        if (known && at >= 0 && info.st_size >= at) size_ = static_cast<uint64_t>(info.st_size - at);
    }
    ~ByteInput() {
        if (owned_) std::fclose(file_);
    }
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    const std::string& name() const { return name_; }
    bool seekable() const { return seekable_; }
    // Bytes from the start of reading to the end of the file, where known.
    std::optional<uint64_t> size() const { return size_; }
    uint64_t position() const { return position_; }

    size_t read(uint8_t* into, size_t size) {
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

    // The next `size` bytes (at most a chunk) without taking them; fewer at the end.
    size_t peek(uint8_t* into, size_t size) {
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

    // Passes over `size` bytes; returns how many there were.
    uint64_t skip(uint64_t size) {
        uint64_t done = 0;
        while (done < size && (begin_ < end_ || fill())) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, end_ - begin_));
            begin_ += n;
            done += n;
        }
        position_ += done;
        return done;
    }

    // Goes to `offset` from the start of reading (seekable files only).
    void seek(uint64_t offset) {
        if (!seekable_) throw std::logic_error("seek on a stream that cannot seek");
        // The file stands at the end of the buffer's bytes; go back from there.
        const int64_t fileAt = static_cast<int64_t>(position_ + (end_ - begin_));
        const int64_t delta = static_cast<int64_t>(offset) - fileAt;
#if defined(_WIN32)
        const int failed = _fseeki64(file_, delta, SEEK_CUR);
#else
        const int failed = fseeko(file_, delta, SEEK_CUR);
#endif
        if (failed != 0) throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
        begin_ = end_ = 0;
        eof_ = false;
        position_ = offset;
    }

    bool atEnd() { return begin_ == end_ && !fill(); }

private:
    // Reads more bytes behind those buffered (starting afresh when `compact` and all were
    // taken); false at the end of the file.
    bool fill(bool compact = true) {
        if (eof_) return false;
        if (compact && begin_ == end_) begin_ = end_ = 0;
        const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        if (got == 0) {
            if (std::ferror(file_) != 0) throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
            eof_ = true;
            return false;
        }
        end_ += got;
        return true;
    }

    std::FILE* file_;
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

struct WavFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

WavFormat parseFmt(const uint8_t* body, uint32_t size, const std::string& name) {
    if (size < 16) throw std::runtime_error(name + ": the WAV fmt chunk is too short; " + kHowToConvert);
    WavFormat format;
    format.tag = le16(body);
    format.channels = le16(body + 2);
    format.rate = le32(body + 4);
    format.blockAlign = le16(body + 12);
    format.bits = le16(body + 14);
    if (format.tag == kFormatExtensible) {
        // cbSize, valid bits and channel mask precede the sub-format GUID.
        if (size < 40) throw std::runtime_error(name + ": the WAV extensible fmt chunk is too short; " + kHowToConvert);
        const uint8_t* guid = body + 24;
        const bool known = std::memcmp(guid + 2, kPcmGuidTail, 14) == 0;
        format.tag = known ? le16(guid) : 0;
    }
    return format;
}

std::string describeFormat(const WavFormat& format) {
    const std::string kind = format.tag == kFormatPcm     ? std::to_string(format.bits) + "-bit PCM"
                             : format.tag == kFormatFloat ? std::to_string(format.bits) + "-bit floating point"
                                                          : "format " + std::to_string(format.tag) + ", " +
                                                                std::to_string(format.bits) + " bits";
    return kind + ", " + counted(format.channels, "channel") + " at " + std::to_string(format.rate) + " Hz";
}

class RawSource final : public StreamSource {
public:
    RawSource(std::unique_ptr<ByteInput> input, const StreamFormat& format) : input_(std::move(input)) {
        format_ = format;
    }
    size_t read(uint8_t* into, size_t size) override { return input_->read(into, size); }
    bool atEnd() override { return input_->atEnd(); }
    std::optional<uint64_t> expectedBytes() const override { return input_->size(); }

private:
    std::unique_ptr<ByteInput> input_;
};

class WavSource final : public StreamSource {
public:
    explicit WavSource(std::unique_ptr<ByteInput> input) : input_(std::move(input)), buffer_(kChunk) {
        wav_ = true;
        parseHeader();
    }

    size_t read(uint8_t* into, size_t size) override {
        size_t done = 0;
        while (done < size && (begin_ < end_ || refill())) {
            const size_t n = std::min(size - done, end_ - begin_);
            std::memcpy(into + done, buffer_.data() + begin_, n);
            begin_ += n;
            done += n;
        }
        return done;
    }

    bool atEnd() override { return begin_ == end_ && !refill(); }
    std::optional<uint64_t> expectedBytes() const override { return expected_; }

private:
    const std::string& name() const { return input_->name(); }

    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(name() + why); }

    void parseHeader() {
        uint8_t riff[12];
        if (input_->read(riff, sizeof riff) != sizeof riff || !hasTag(riff, "RIFF") || !hasTag(riff + 8, "WAVE")) {
            fail(std::string(" is not a WAV file (no RIFF WAVE header); ") + kHowToConvert);
        }
        bool haveFormat = false;
        WavFormat format;
        std::optional<uint64_t> dataStart;
        uint32_t dataSize = 0;
        // Chunks follow one another, each padded to an even size; the RIFF size is not trusted.
        for (;;) {
            uint8_t header[8];
            if (input_->read(header, sizeof header) != sizeof header) break;
            const uint32_t size = le32(header + 4);
            if (hasTag(header, "fmt ") && !haveFormat) {
                uint8_t body[kFmtBytesRead] = {};
                const size_t wanted = std::min<size_t>(size, sizeof body);
                if (input_->read(body, wanted) != wanted || input_->skip(size - wanted) != size - wanted) {
                    fail(": the WAV fmt chunk runs past the end of the file; the file is cut short");
                }
                format = parseFmt(body, size, name());
                haveFormat = true;
                input_->skip(size & 1);
                if (dataStart) break;
                continue;
            }
            if (hasTag(header, "data") && !dataStart) {
                dataStart = input_->position();
                dataSize = size;
                if (haveFormat) break;
                if (!input_->seekable()) {
                    fail(": the WAV fmt chunk comes after the data chunk, and standard input cannot go back to "
                         "the data; give the file by name");
                }
            }
            if (input_->skip(size) != size) break;
            input_->skip(size & 1);
        }
        if (!haveFormat) fail(std::string(": the WAV file has no fmt chunk; ") + kHowToConvert);
        if (!dataStart) fail(": the WAV file has no data chunk (no audio); the file is cut short or empty");
        if (format.tag != kFormatPcm || format.channels != 2 || format.bits != 16 || format.blockAlign != kWavFrameBytes) {
            fail(" is " + describeFormat(format) + ", not 16-bit PCM stereo; " + kHowToConvert);
        }
        if (format.rate == 0) fail(": the WAV file gives a sample rate of 0; the file is damaged");
        if (input_->position() != *dataStart) input_->seek(*dataStart);
        format_.channels = 4;
        format_.frameRate = format.rate;
        limitData(dataSize, *dataStart);
    }

    // How much of the data chunk is read: what its size says, as far as the file goes, in
    // whole frames.
    void limitData(uint32_t claimed, uint64_t start) {
        uint64_t size = claimed;
        if (input_->size()) {
            const uint64_t available = *input_->size() - std::min(*input_->size(), start);
            if (claimed > available) {
                warnings_.push_back(name() + ": the data chunk claims " + counted(claimed, "byte") +
                                    " but the file holds " + std::to_string(available) + "; using those");
                size = available;
            }
            const uint64_t whole = size - size % kWavFrameBytes;
            if (whole != size) {
                warnings_.push_back(name() + ": the data chunk ends in a partial frame of " +
                                    counted(size - whole, "byte") + "; dropped");
            }
            left_ = whole;
            expected_ = whole;
            return;
        }
        claimed_ = claimed;
        if (claimed < kUnknownDataSize) {
            left_ = claimed;
            expected_ = claimed - claimed % kWavFrameBytes;
        }
    }

    // Converts the next chunk of whole frames; false at the end of the data.
    bool refill() {
        if (finished_) return false;
        std::memmove(buffer_.data(), buffer_.data() + end_, carry_);
        begin_ = 0;
        const size_t room = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - carry_, left_));
        const size_t got = room == 0 ? 0 : input_->read(buffer_.data() + carry_, room);
        left_ -= got;
        read_ += got;
        const size_t total = carry_ + got;
        end_ = total - total % kWavFrameBytes;
        carry_ = total - end_;
        swapSampleBytes(buffer_.data(), end_);
        if (got == 0 || (end_ == 0 && left_ == 0)) finish();
        return end_ > 0;
    }

    void finish() {
        finished_ = true;
        end_ = 0;
        if (!input_->size() && claimed_ < kUnknownDataSize && read_ < claimed_) {
            warnings_.push_back(name() + ": the data chunk claims " + counted(claimed_, "byte") +
                                " but the stream held " + std::to_string(read_) + "; using those");
        }
        if (carry_ != 0) {
            warnings_.push_back(name() + ": the data chunk ends in a partial frame of " + counted(carry_, "byte") +
                                "; dropped");
            carry_ = 0;
        }
    }

    std::unique_ptr<ByteInput> input_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t carry_ = 0;  // bytes of a partial frame behind end_
    uint64_t left_ = UINT64_MAX;  // data chunk bytes not yet read
    uint64_t read_ = 0;
    uint32_t claimed_ = 0;
    bool finished_ = false;
    std::optional<uint64_t> expected_;
};

class TestSignal final : public StreamSource {
public:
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

    bool atEnd() override { return offset_ == 4 && next_ == frames_; }
    std::optional<uint64_t> expectedBytes() const override { return frames_ * 4; }

private:
    void makeFrame() {
        constexpr double kPi = 3.14159265358979323846;
        const double frequencies[2] = {440.0, 660.0};
        for (int c = 0; c < 2; ++c) {
            const auto sample = static_cast<int16_t>(std::lround(
                amplitude_ * std::sin(2.0 * kPi * frequencies[c] * static_cast<double>(next_) / format_.frameRate)));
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

bool hasWavExtension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".wav";
}

std::unique_ptr<StreamSource> openStream(std::FILE* file, bool owned, bool seekable, const std::string& name,
                                         const StreamFormat& rawFormat) {
    auto input = std::make_unique<ByteInput>(file, owned, seekable, name);
    uint8_t start[12];
    const size_t got = input->peek(start, sizeof start);
    const bool riff = got == sizeof start && hasTag(start, "RIFF") && hasTag(start + 8, "WAVE");
    if (riff || hasWavExtension(name)) return std::make_unique<WavSource>(std::move(input));
    return std::make_unique<RawSource>(std::move(input), rawFormat);
}

std::unique_ptr<StreamSource> openStreamFile(const std::string& path, const StreamFormat& rawFormat) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    return openStream(file, true, true, path, rawFormat);
}

std::unique_ptr<StreamSource> testSignal(double seconds, double frameRate) {
    return std::make_unique<TestSignal>(seconds, frameRate);
}

void swapSampleBytes(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i + 1 < size; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

std::vector<uint8_t> wavHeader(uint32_t dataSize, double frameRate) {
    const auto rate = static_cast<uint32_t>(std::lround(frameRate));
    std::vector<uint8_t> out;
    putTag(out, "RIFF");
    putLe32(out, 36 + dataSize + (dataSize & 1));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putLe32(out, 16);
    putLe16(out, kFormatPcm);
    putLe16(out, 2);
    putLe32(out, rate);
    putLe32(out, rate * kWavFrameBytes);
    putLe16(out, kWavFrameBytes);
    putLe16(out, 16);
    putTag(out, "data");
    putLe32(out, dataSize);
    return out;
}

}  // namespace sim
