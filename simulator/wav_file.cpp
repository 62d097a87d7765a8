#include "simulator/wav_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "simulator/text.h"

namespace sim {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kWavFrameBytes = 4;  // two 16-bit samples
// The tail of the PCM sub-format GUID that follows the format code in an extensible fmt chunk.
constexpr uint8_t kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Sample bytes converted at a time; a multiple of the WAV frame.
constexpr size_t kChunk = 64 * 1024;
// fmt chunk bytes looked at; the rest of a longer chunk is skipped.
constexpr size_t kFmtBytesRead = 64;
// A data chunk size this large on a stream comes from a writer that did not know the
// length, as does a size of 0: the data runs to the end of the stream.
constexpr uint32_t kUnknownDataSize = 0xFFFFF000u;
const char* const kHowToConvert =
    "the simulator takes 16-bit PCM stereo WAV files (any audio editor or converter makes one), "
    "or raw stream bytes with --channels";

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24 as an
// int would reach the sign bit.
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

// Four bytes that can be a chunk's id: printable ASCII.
bool looksLikeTag(const uint8_t* p) {
    return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// For an extensible file, `tag` holds the code taken from the sub-format GUID, or 0 if the GUID
// has another tail, so that later checks need no case for it.
struct WavFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

// `size` is the chunk's claimed size, which may exceed the bytes in `body`. That works because
// nothing beyond byte 40 is looked at and the caller reads up to kFmtBytesRead (64) of them.
WavFormat parseFmt(const uint8_t* body, uint32_t size, const std::string& name) {
    if (size < 16)
        throw std::runtime_error(name + ": the WAV fmt chunk is too short; " + kHowToConvert);
    WavFormat format;
    format.tag = le16(body);
    format.channels = le16(body + 2);
    format.rate = le32(body + 4);
    format.blockAlign = le16(body + 12);
    format.bits = le16(body + 14);
    if (format.tag == kFormatExtensible) {
        // cbSize, valid bits and channel mask precede the sub-format GUID.
        if (size < 40)
            throw std::runtime_error(name + ": the WAV extensible fmt chunk is too short; " +
                                     kHowToConvert);
        const uint8_t* guid = body + 24;
        const bool known = std::memcmp(guid + 2, kPcmGuidTail, 14) == 0;
        format.tag = known ? le16(guid) : 0;
    }
    return format;
}

std::string describeFormat(const WavFormat& format) {
    const std::string kind =
        format.tag == kFormatPcm ? std::to_string(format.bits) + "-bit PCM"
        : format.tag == kFormatFloat
            ? std::to_string(format.bits) + "-bit floating point"
            : "format " + std::to_string(format.tag) + ", " + std::to_string(format.bits) + " bits";
    return kind + ", " + counted(format.channels, "channel") + " at " +
           std::to_string(format.rate) + " Hz";
}

class WavSource final : public StreamSource {
public:
    explicit WavSource(std::unique_ptr<ByteInput> input)
        : input_(std::move(input)), buffer_(kChunk) {
        wav_ = true;
        stream_ = !input_->seekable();
        parseHeader();
    }

    // Returns fewer bytes than asked for only at the end of the data. A request may end in the
    // middle of a frame; begin_ remembers where the next one goes on.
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

    // May have to read input to find out, and so can wait on a stream. What it reads stays in the
    // buffer for read(). The buffer must be used up before refill(), which overwrites it.
    bool atEnd() override { return begin_ == end_ && !refill(); }
    std::optional<uint64_t> expectedBytes() const override { return expected_; }

private:
    const std::string& name() const { return input_->name(); }

    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(name() + why); }

    // Passes over the pad byte after a chunk of odd size. Writers that leave it out are
    // common: when the next chunk starts at once instead, nothing is passed over.
    void skipPad(uint32_t size) {
        if ((size & 1) == 0) return;
        uint8_t next[5];
        // Five bytes allow for both readings. A zero pad before "LIST" does not look like a tag,
        // so it is skipped; "LIST" followed by a size byte of 0x1A does, while "IST" with 0x1A
        // does not, so nothing is skipped. If both readings look like tags, the byte counts as
        // padding. "data" and "fmt " are tested by name because a printable size byte after them
        // would look just like that case.
        if (input_->peek(next, sizeof next) == sizeof next) {
            const bool unpadded = hasTag(next, "data") || hasTag(next, "fmt ") ||
                                  (looksLikeTag(next) && !looksLikeTag(next + 1));
            if (unpadded) return;
        }
        input_->skip(1);
    }

    // The RIFF header, or what the input is instead: another kind of RIFF file, or one cut
    // short inside its header.
    void checkRiffHeader() {
        uint8_t riff[12];
        const size_t got = input_->read(riff, sizeof riff);
        if (got == sizeof riff && startsLikeWav(riff, got)) return;
        if (got == 0) fail(" is empty; there is nothing to relay");
        if (got >= 4 && hasTag(riff, "RIFX")) {
            fail(std::string(" is not a WAV file: it is a RIFX file, of big-endian samples, which "
                             "the simulator does not read; ") +
                 kHowToConvert);
        }
        if (got >= 4 && hasTag(riff, "RF64")) {
            fail(std::string(" is not a WAV file: it is an RF64 file, the form of WAV files past "
                             "4 GiB, which the simulator does not read; ") +
                 kHowToConvert);
        }
        if (got == sizeof riff && hasTag(riff, "RIFF")) {
            fail(" is not a WAV file: it is a RIFF file of the form '" +
                 escapedForLine(std::string(riff + 8, riff + 12)) + "'; " + kHowToConvert);
        }
        if (std::memcmp(riff, "RIFF", std::min<size_t>(got, 4)) == 0 &&
            (got <= 8 || std::memcmp(riff + 8, "WAVE", got - 8) == 0)) {
            fail(" is not a WAV file: it ends after " + counted(got, "byte") +
                 ", inside the RIFF header a WAV file begins with; the file is cut short");
        }
        fail(std::string(" is not a WAV file (no RIFF WAVE header); ") + kHowToConvert);
    }

    void parseHeader() {
        checkRiffHeader();
        bool haveFormat = false;
        bool anyChunk = false;
        bool dataFirst = false;  // on a stream, the data chunk came before any fmt chunk
        bool dataLast = false;   // the data chunk came after the fmt chunk, the last one read
        WavFormat format;
        std::optional<uint64_t> dataStart;
        uint32_t dataSize = 0;
        // Chunks follow one another, each padded to an even size; the RIFF size is not trusted.
        for (;;) {
            uint8_t header[8];
            const uint64_t at = input_->position();
            const size_t got = input_->read(header, sizeof header);
            if (got == 0) break;
            if (got != sizeof header) {
                fail(": the WAV file ends inside the header of a chunk, at byte " +
                     std::to_string(at) + "; the file is cut short");
            }
            anyChunk = true;
            const uint32_t size = le32(header + 4);
            if (hasTag(header, "fmt ") && !haveFormat) {
                uint8_t body[kFmtBytesRead] = {};
                const size_t wanted = std::min<size_t>(size, sizeof body);
                if (input_->read(body, wanted) != wanted ||
                    input_->skip(size - wanted) != size - wanted) {
                    fail(
                        ": the WAV fmt chunk runs past the end of the file; the file is cut short");
                }
                format = parseFmt(body, size, name());
                haveFormat = true;
                skipPad(size);
                if (dataStart) break;
                continue;
            }
            if (hasTag(header, "data") && !dataStart) {
                dataStart = input_->position();
                dataSize = size;
                dataLast = haveFormat;
                if (haveFormat) break;
                // A stream cannot go back to its data; whether an fmt chunk follows is still
                // worth telling, as by name.
                dataFirst = !input_->seekable();
            }
            const uint64_t skipped = input_->skip(size);
            if (skipped != size) {
                fail(": the WAV file's " + escapedForLine(std::string(header, header + 4)) +
                     " chunk claims " + counted(size, "byte") + " but only " +
                     std::to_string(skipped) + " follow, before any " +
                     (haveFormat ? "data" : "fmt") + " chunk; the file is damaged or cut short");
            }
            skipPad(size);
        }
        if (!anyChunk) {
            fail(
                ": the WAV file ends after its RIFF header, before any chunk; the file is cut "
                "short or empty");
        }
        if (!haveFormat) fail(std::string(": the WAV file has no fmt chunk; ") + kHowToConvert);
        if (dataFirst) {
            fail(
                ": the WAV fmt chunk comes after the data chunk, and standard input cannot go back "
                "to the data; give the file by name");
        }
        if (!dataStart)
            fail(": the WAV file has no data chunk (no audio); the file is cut short or empty");
        checkFormat(format);
        if (input_->position() != *dataStart) input_->seek(*dataStart);
        format_.channels = 4;
        format_.frameRate = format.rate;
        limitData(dataSize, *dataStart, dataLast);
    }

    // A format the stream can be made of: 16-bit PCM stereo at a rate the simulator takes.
    void checkFormat(const WavFormat& format) const {
        if (format.tag != kFormatPcm || format.channels != 2 || format.bits != 16) {
            fail(" is " + describeFormat(format) + ", not 16-bit PCM stereo; " + kHowToConvert);
        }
        if (format.blockAlign != kWavFrameBytes) {
            fail(" is 16-bit PCM stereo, but its fmt chunk gives a block align of " +
                 counted(format.blockAlign, "byte") +
                 " per frame instead of 4; the file is damaged");
        }
        if (format.rate == 0) fail(": the WAV file gives a sample rate of 0; the file is damaged");
        if (format.rate > kMaxFrameRate) {
            fail(": the WAV file gives a sample rate of " + std::to_string(format.rate) +
                 " Hz; the simulator takes 1 to " +
                 std::to_string(static_cast<uint64_t>(kMaxFrameRate)) + " Hz");
        }
    }

    // How much of the data chunk is read: from a file, what its size says as far as the file
    // goes, in whole frames, and for a size of 0 in the `last` chunk (a recorder that stopped
    // before it wrote the sizes) what the file holds; from a stream, what its size says or,
    // for a size of 0 or one past the end, everything to the end of the stream.
    void limitData(uint32_t claimed, uint64_t start, bool last) {
        if (input_->size()) {
            uint64_t size = claimed;
            const uint64_t available = *input_->size() - std::min(*input_->size(), start);
            if (claimed > available) {
                warnings_.push_back(name() + ": the data chunk claims " + counted(claimed, "byte") +
                                    " but the file holds " + std::to_string(available) +
                                    "; using those");
                size = available;
            } else if (claimed == 0 && last && available > 0) {
                warnings_.push_back(name() +
                                    ": the data chunk gives a length of 0, as a recorder that "
                                    "stopped early leaves it; using the " +
                                    counted(available, "byte") + " to the end of the file");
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
        if (claimed != 0 && claimed < kUnknownDataSize) {
            left_ = claimed;
            expected_ = claimed - claimed % kWavFrameBytes;
        }
    }

    // Converts the next whole frames there are, waiting for one at least; false at the end
    // of the data.
    bool refill() {
        if (finished_) return false;
        // Moves the partial frame to the front so that new bytes join it. end_ still marks the old
        // buffer's end here, so this has to come before end_ is set again.
        std::memmove(buffer_.data(), buffer_.data() + end_, carry_);
        begin_ = 0;
        size_t total = carry_;
        // Stops as soon as one frame is there and does not wait for a full buffer, so a slow
        // stream is passed on as it arrives.
        while (total < kWavFrameBytes && left_ > 0) {
            const size_t room =
                static_cast<size_t>(std::min<uint64_t>(buffer_.size() - total, left_));
            const size_t got = input_->readSome(buffer_.data() + total, room);
            if (got == 0) break;
            left_ -= got;
            total += got;
        }
        // With 10 bytes in the buffer, end_ becomes 8 and carry_ 2. Swapping stops at end_;
        // swapping the carried bytes as well would turn them twice.
        end_ = total - total % kWavFrameBytes;
        carry_ = total - end_;
        swapSampleBytes(buffer_.data(), end_);
        if (end_ == 0) finish();
        return end_ > 0;
    }

    void finish() {
        finished_ = true;
        end_ = 0;
        if (carry_ != 0) {
            warnings_.push_back(name() + ": the data chunk ends in a partial frame of " +
                                counted(carry_, "byte") + "; dropped");
            carry_ = 0;
        }
    }

    std::unique_ptr<ByteInput> input_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t carry_ = 0;            // bytes of a partial frame behind end_
    uint64_t left_ = UINT64_MAX;  // data chunk bytes not yet read
    bool finished_ = false;
    std::optional<uint64_t> expected_;
};

}  // namespace

std::unique_ptr<StreamSource> openWavSource(std::unique_ptr<ByteInput> input) {
    return std::make_unique<WavSource>(std::move(input));
}

bool startsLikeWav(const uint8_t* bytes, size_t size) {
    return size >= 12 && hasTag(bytes, "RIFF") && hasTag(bytes + 8, "WAVE");
}

bool beginsLikeRiff(const uint8_t* bytes, size_t size) {
    const size_t shown = std::min<size_t>(size, 4);
    return size > 0 &&
           (std::memcmp(bytes, "RIFF", shown) == 0 || std::memcmp(bytes, "RIFX", shown) == 0 ||
            std::memcmp(bytes, "RF64", shown) == 0);
}

bool hasWavExtension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // tolower() needs a value in the unsigned char range, and a plain char can be negative for
    // non-ASCII names.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".wav";
}

void swapSampleBytes(uint8_t* bytes, size_t size) {
    for (size_t i = 0; i + 1 < size; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

std::vector<uint8_t> wavHeader(uint32_t dataSize, double frameRate) {
    const auto rate = static_cast<uint32_t>(std::lround(frameRate));
    std::vector<uint8_t> out;
    putTag(out, "RIFF");
    // The RIFF size covers everything after its own field: 36 header bytes, the data and its pad.
    // For 5 data bytes it is 36 + 5 + 1 = 42, while the data chunk's own size stays 5.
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
