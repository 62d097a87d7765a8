// The level picture of a run: the peak level over time of every channel, input and
// output, with the script calls and the starts of transmit streaming marked.
#pragma once

#include <string>
#include <vector>

#include "simulator/module_run.h"
#include "simulator/stream_file.h"

namespace sim {

// Peak levels of one channel, one value per window of `windowFrames` frames, as a
// fraction of full scale (0 to 1).
struct ChannelLevels {
    std::vector<double> peaks;
};

// The channels of a stream as the picture shows them: on a four-channel stream the two
// 16-bit samples of a frame (left, right), on any other stream each byte of a frame as a
// signed 8-bit value.
std::vector<ChannelLevels> channelLevels(const StreamData& stream, size_t windowFrames);

// An SVG document showing input and output levels per channel over the input's duration,
// with a labelled marker at each script call and each OnMostStartTxStream.
std::string levelPlotSvg(const StreamData& input, const StreamData& output, const RunReport& report,
                         const std::string& title);

}  // namespace sim
