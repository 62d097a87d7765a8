// The inputs of a run: a stream read from a file or standard input (a WAV stream, see
// wav_file.h, or raw stream bytes), and the built-in test signal.
#pragma once

#include <memory>
#include <string>

#include "simulator/byte_input.h"
#include "simulator/stream_source.h"

namespace sim {

// Opens the stream `input` holds, which its name labels in messages: a WAV stream when the
// name ends in .wav or the bytes begin with a RIFF WAVE header, else raw stream bytes in
// `rawFormat`. Fails with std::runtime_error, one line naming the input and saying what to
// do.
std::unique_ptr<StreamSource> openStream(std::unique_ptr<ByteInput> input,
                                         const StreamFormat& rawFormat);

// Opens standard input's stream `input` as openStream() does a file's. Having no name, it
// is a WAV stream when it begins as a RIFF file does (beginsLikeRiff()), so that what a
// file named .wav is refused for is refused here too.
std::unique_ptr<StreamSource> openStandardInput(std::unique_ptr<ByteInput> input,
                                                const StreamFormat& rawFormat);

// Opens the file `path` with openStream; fails with std::runtime_error naming the file and
// the system's reason.
std::unique_ptr<StreamSource> openStreamFile(const std::string& path,
                                             const StreamFormat& rawFormat);

// The built-in test signal: `seconds` of a sine per channel (440 Hz left, 660 Hz right)
// at -6 dBFS peak, as four-channel stream bytes.
std::unique_ptr<StreamSource> testSignal(double seconds, double frameRate);

}  // namespace sim
