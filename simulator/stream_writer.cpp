/*
 * Writes the transmit stream either as raw bytes, unchanged, or as a WAV file with each 16-bit
 * sample turned little-endian. The constructor has to write a header before the data exists, so it
 * states the expected size; write() counts the bytes, and finish(), called once after the last
 * block, completes the data and corrects the header where the output allows it.
 */
#include "simulator/stream_writer.h"

#include <algorithm>

#include "simulator/text.h"
#include "simulator/wav_file.h"

namespace sim {

namespace {

// Transmit bytes turned little-endian at a time.
constexpr size_t kStagingBytes = 64 * 1024;

}  // namespace

StreamWriter::StreamWriter(OutputFile& file, bool wav, double frameRate,
                           std::optional<uint64_t> expected, bool lengthKnown, uint64_t wavLimit)
    : file_(file), wav_(wav), frameRate_(frameRate), staging_(kStagingBytes), wavLimit_(wavLimit) {
    if (!wav_) return;
    lengthKnown_ = lengthKnown && expected.has_value();
    if (lengthKnown_ && *expected > wavLimit_ && file_.isFile()) {
        throw StreamTooLong(tooLong() + " (it holds " + counted(*expected, "byte") +
                            "); name the output without .wav for raw bytes");
    }
    // With no expected length the header starts out at the limit.
    headerSize_ = static_cast<uint32_t>(std::min(expected.value_or(wavLimit_), wavLimit_));
    file_.append(wavHeader(headerSize_, frameRate_));
}

std::string StreamWriter::tooLong() const {
    return "the stream is too long for a WAV file, which holds at most " +
           counted(wavLimit_, "byte") + " of samples";
}

void StreamWriter::write(const uint8_t* data, size_t size) {
    // Checked before anything is appended, so a refused block leaves no part of itself behind.
    // Outputs that are not files may run past the limit; finish() reports that.
    if (wav_ && bytes_ + size > wavLimit_ && file_.isFile()) {
        throw StreamTooLong(tooLong() + "; name the output without .wav for raw bytes");
    }
    bytes_ += size;
    if (!wav_) {
        file_.append(data, size);
        return;
    }
    size_t at = 0;
    size_t used = 0;
    // Blocks may split a sample. After A B C, the output has B A and C waits in high_; a next
    // block D then yields D C.
    if (held_ && size > 0) {
        staging_[used++] = data[at++];
        staging_[used++] = high_;
        held_ = false;
    }
    while (size - at >= 2) {
        const size_t pairs = std::min((size - at) / 2, (staging_.size() - used) / 2);
        for (size_t i = 0; i < pairs; ++i, at += 2, used += 2) {
            staging_[used] = data[at + 1];
            staging_[used + 1] = data[at];
        }
        // used and the buffer size are both even, so pairs fill it exactly; without this flush a
        // full buffer would give zero pairs and the loop would never advance.
        if (used == staging_.size()) {
            file_.append(staging_.data(), used);
            used = 0;
        }
    }
    if (at < size) {
        high_ = data[at];
        held_ = true;
    }
    file_.append(staging_.data(), used);
}

std::string StreamWriter::finish() {
    if (!wav_) return "";
    if (held_) file_.append(&high_, 1);
    // RIFF chunks are padded to even length, but the pad is not counted in bytes_.
    if (bytes_ % 2 != 0) file_.append(std::vector<uint8_t>{0});
    if (bytes_ == headerSize_) return "";
    if (bytes_ > wavLimit_) {
        return file_.name() + ": the transmit stream is too long for a WAV header (" +
               counted(bytes_, "byte") + "); the header gives " + std::to_string(headerSize_);
    }
    const auto actual = static_cast<uint32_t>(bytes_);
    // The rewrite is tried first; if it fails, only a header whose length was known beforehand
    // earns a warning.
    if (file_.rewrite(0, wavHeader(actual, frameRate_)) || !lengthKnown_) return "";
    return file_.name() + ": the WAV header gives " + counted(headerSize_, "data byte") + " but " +
           std::to_string(bytes_) + " followed, and a pipe cannot go back to correct it";
}

}  // namespace sim
