/*
 * Turns a run's input into a StreamSource. The open functions peek at the first bytes, then move
 * the same ByteInput into either the WAV reader or RawSource, which forwards its reads to it. A
 * path is checked and opened first and then takes the same route. TestSignal needs no input: it
 * computes one four-byte frame at a time and deals the bytes out across reads of whatever size.
 */
#include "simulator/stream_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "simulator/system_file.h"
#include "simulator/wav_file.h"

namespace sim {

namespace {

class RawSource final : public StreamSource {
public:
    RawSource(std::unique_ptr<ByteInput> input, const StreamFormat& format)
        : input_(std::move(input)) {
        format_ = format;
        // Asks input_, because the parameter is null once moved from.
        stream_ = !input_->seekable();
    }
    size_t read(uint8_t* into, size_t size) override { return input_->read(into, size); }
    bool atEnd() override { return input_->atEnd(); }
    std::optional<uint64_t> expectedBytes() const override { return input_->size(); }

private:
    std::unique_ptr<ByteInput> input_;
};

class TestSignal final : public StreamSource {
public:
    // The length is rounded to whole frames: 0.5 s at 48000 gives 24000 frames, or 96000 bytes.
    // The peak is 32767 * 10^(-6/20), about 16422.
    TestSignal(double seconds, double frameRate)
        : frames_(static_cast<uint64_t>(std::llround(seconds * frameRate))),
          amplitude_(32767.0 * std::pow(10.0, -6.0 / 20.0)) {
        format_.channels = 4;
        format_.frameRate = frameRate;
    }

    size_t read(uint8_t* into, size_t size) override {
        size_t done = 0;
        // A read may stop inside a frame and the next resumes at offset_. Reading 6 bytes from the
        // start takes frame 0 and half of frame 1, leaving offset_ and next_ both at 2.
        while (done < size && !atEnd()) {
            if (offset_ == 4) makeFrame();
            const size_t n = std::min<size_t>(size - done, 4 - offset_);
            std::memcpy(into + done, frame_ + offset_, n);
            offset_ += static_cast<uint32_t>(n);
            done += n;
        }
        return done;
    }

    // next_ already counts the frame held in frame_, so that frame must be drained too before the
    // signal ends.
    bool atEnd() override { return offset_ == 4 && next_ == frames_; }
    std::optional<uint64_t> expectedBytes() const override { return frames_ * 4; }

private:
    // The phase comes from the frame index, not a running sum, so rounding errors do not build up.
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

std::unique_ptr<StreamSource> openStream(std::unique_ptr<ByteInput> input,
                                         const StreamFormat& rawFormat) {
    uint8_t start[12];
    // A short input may fill only part of start, so got goes along with it to the check.
    const size_t got = input->peek(start, sizeof start);
    if (startsLikeWav(start, got) || hasWavExtension(input->name()))
        return openWavSource(std::move(input));
    return std::make_unique<RawSource>(std::move(input), rawFormat);
}

std::unique_ptr<StreamSource> openStandardInput(std::unique_ptr<ByteInput> input,
                                                const StreamFormat& rawFormat) {
    uint8_t start[4];
    const size_t got = input->peek(start, sizeof start);
    if (beginsLikeRiff(start, got)) return openWavSource(std::move(input));
    return std::make_unique<RawSource>(std::move(input), rawFormat);
}

std::unique_ptr<StreamSource> openStreamFile(const std::string& path,
                                             const StreamFormat& rawFormat) {
    const PathInfo info = pathInfo(path);
    // Some systems open a directory for reading and fail only at the first read, so it is turned
    // away by type.
    if (info.type == PathInfo::Type::Directory) {
        throw std::runtime_error("cannot read " + path + ": it is a directory; name a file");
    }
    SystemError error;
    std::FILE* file = openForReading(path, error);
    if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + reasonText(error));
    return openStream(
        std::make_unique<ByteInput>(file, true, info.type == PathInfo::Type::Regular, path),
        rawFormat);
}

std::unique_ptr<StreamSource> testSignal(double seconds, double frameRate) {
    return std::make_unique<TestSignal>(seconds, frameRate);
}

}  // namespace sim
