// The inputs of a run: a stream read from a file or standard input (a WAV stream, see
// wav_file.h, or raw stream bytes), and the built-in test signal.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "simulator/byte_input.h"
#include "simulator/stream_source.h"

namespace sim {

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
