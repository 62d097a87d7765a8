// The level picture of a run: the peak level over time of every channel, input and
// output, with the script calls and the starts of transmit streaming marked. Levels are
// gathered while the stream passes, in constant memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/module_run.h"

namespace sim {

// Peak levels of the channels a picture shows, one column per window of frames. On a
// four-channel stream the channels are the two 16-bit samples of a frame (left, right), on
// any other stream each byte of a frame as a signed 8-bit value (the first 16 bytes).
// When the columns outgrow the picture, neighbours merge and the window doubles, so the
// memory stays the same however long the stream.
class LevelMeter {
public:
    // `expectedFrames` (0 when unknown) sets the first window so that the whole stream
    // fits the picture without merging.
    LevelMeter(int32_t channels, uint64_t expectedFrames);

    // Takes the next bytes of the stream; a frame may be split between calls.
    void add(const uint8_t* bytes, size_t size);

    size_t channels() const { return peaks_.size(); }
    // Whole frames taken so far.
    uint64_t frames() const { return frames_; }
    uint64_t windowFrames() const { return window_; }
    // Columns so far, the window still filling included.
    size_t columns() const;
    // The peak of `channel` in `column` as a fraction of full scale (0 to 1).
    double peak(size_t channel, size_t column) const;

private:
    void endFrames(uint64_t count);

    bool samples16_;
    uint32_t frameBytes_;
    double fullScale_;
    uint64_t window_ = 1;
    uint64_t inWindow_ = 0;  // frames of the window still filling
    uint64_t frames_ = 0;
    uint32_t position_ = 0;                     // byte position in the frame being taken
    uint8_t high_ = 0;                          // high byte of a sample split between calls
    std::vector<std::vector<uint16_t>> peaks_;  // per channel: closed columns
    std::vector<uint16_t> current_;             // per channel: the window still filling
};

// How the picture shows levels: a fraction of full scale, or dBFS from -90 to 0 so that
// quiet signals (a volume of a few percent) stay visible.
enum class LevelScale { Linear, Dbfs };

struct PlotOptions {
    std::string title;
    int32_t channels = 4;
    double frameRate = 48000.0;
    LevelScale scale = LevelScale::Linear;
};

// The height of a level in a panel as a fraction of the panel (0 bottom, 1 top).
double levelHeight(double level, LevelScale scale);

// An SVG document showing input and output levels per channel over the longer stream's
// duration, with a labelled marker at each script call and each OnMostStartTxStream; calls
// the module ignores are drawn apart and marked so; where a call is heard earlier in the
// output than it was made, a line marks where. Labels never overlap: those that find no
// room are left out and counted, and every marker names its call when pointed at.
std::string levelPlotSvg(const LevelMeter& input, const LevelMeter& output, const RunReport& report,
                         const PlotOptions& options);

}  // namespace sim
