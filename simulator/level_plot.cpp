/*
 * Gathers the peak levels of a passing stream and draws two such meters, with the calls and stream
 * starts of a run report, as one SVG text. Bytes enter a LevelMeter in pieces of whatever size;
 * finished frames fill a window, and each full window closes one column per channel. Drawing
 * starts once the meters are filled: markers are collected in time order, labels get their rows,
 * and the number of rows then fixes where the panels stand. The heading, panels, time axis and
 * markers are written last, sharing one Layout for their coordinates.
 */
#include "simulator/level_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace sim {

namespace {

// Lengths are in the units of the SVG's viewBox. The margins leave 960 - 64 - 24 = 872 units for
// the time axis.
constexpr double kWidth = 960.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 24.0;
constexpr double kHeader = 52.0;  // title and legend
constexpr double kLabelRowHeight = 14.0;
constexpr double kPanelHeight = 150.0;
constexpr double kPanelGap = 28.0;
constexpr double kBottom = 44.0;
// Columns of the picture; a meter keeps at most twice as many before merging.
constexpr size_t kColumns = 600;
// Bounds the height of the picture. Bytes of a frame past this many are stepped over by the meter,
// and the heading then says how many channels are shown.
constexpr size_t kMaxPanels = 16;
// An estimate, as no text is measured here; placeLabels multiplies it by the label's length in
// bytes to reserve room.
constexpr double kLabelCharWidth = 6.6;
constexpr double kLabelGap = 8.0;
constexpr int kMaxLabelRows = 6;
// The bottom of the dBFS scale. The grid thirds and the texts -90, -60 and -30 in writePanel are
// written out for this value, so they must change with it.
constexpr double kFloorDb = -90.0;

const char* const kInputColour = "#9aa0a6";
const char* const kOutputColour = "#d93025";
const char* const kCallColour = "#1a73e8";
const char* const kIgnoredColour = "#80868b";
const char* const kStartColour = "#188038";

// Makes text fit for element content and for attributes in double quotes; a single quote passes as
// it is. Working byte by byte leaves UTF-8 whole, since the bytes of a multi-byte sequence are
// never one of these four characters.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string seconds3(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// A tick step of 1, 2 or 5 times a power of ten giving at most ten ticks over `span`.
double tickStep(double span) {
    // Starts from the power of ten at or below a tenth of the span; the lower limit on the span
    // keeps the logarithm finite. For 42 s the start is 1: steps of 1 and 2 would give 42 and 21
    // intervals, 5 gives 8.4 and is taken.
    double step = std::pow(10.0, std::floor(std::log10(std::max(span, 1e-6) / 10.0)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (span / (step * factor) <= 10.0) return step * factor;
    }
    // The factor 10 already meets the limit by arithmetic, since ten times the starting step
    // exceeds a tenth of the span; this covers what rounding could leave.
    return step * 10.0;
}

std::string tickLabel(double seconds, double step) {
    char text[32];
    // As many decimals as the step needs: 0.5 gives 1, 0.02 gives 2. The 1e-9 keeps a logarithm
    // that lands just above a whole number, as it may for 0.001, from adding a digit.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    return text;
}

// A labelled line in the picture. collectMarkers fills in all but the row, which placeLabels sets
// afterwards.
struct Marker {
    enum class Kind { Call, Ignored, Start };
    double seconds;
    std::string label;
    std::string title;  // what pointing at the marker shows
    Kind kind;
    int row = -1;  // label row, -1 when the label found no room
};

const char* colourOf(Marker::Kind kind) {
    return kind == Marker::Kind::Call      ? kCallColour
           : kind == Marker::Kind::Ignored ? kIgnoredColour
                                           : kStartColour;
}

// Puts each label into the first row where it clears the label before it; returns the
// rows used.
int placeLabels(std::vector<Marker>& markers, const std::function<double(double)>& xAt) {
    // Per row, the x from which the next label may start; the very low first value lets any label
    // in. Only the latest end is kept, so the markers must come sorted by time.
    double rowEnd[kMaxLabelRows];
    std::fill(rowEnd, rowEnd + kMaxLabelRows, -1e9);
    int used = 0;
    for (Marker& marker : markers) {
        const double x = xAt(marker.seconds);
        for (int row = 0; row < kMaxLabelRows; ++row) {
            if (rowEnd[row] <= x) {
                marker.row = row;
                // The 3 is the distance of the text from its line in writeMarkers. A label of 12
                // characters at x = 100 holds its row up to 100 + 3 + 79.2 + 8 = 190.2, so a
                // marker at 150 tries the next row.
                rowEnd[row] = x + 3 + marker.label.size() * kLabelCharWidth + kLabelGap;
                used = std::max(used, row + 1);
                break;
            }
        }
    }
    return used;
}

}  // namespace

// The window is the expected length over 600 columns, rounded up: 48001 frames give 81, and so 593
// columns. An unknown length (0) gives windows of one frame, which endFrames widens as the stream
// grows.
LevelMeter::LevelMeter(int32_t channels, uint64_t expectedFrames)
    : samples16_(channels == 4),
      frameBytes_(frameBytes(channels)),
      fullScale_(channels == 4 ? 32768.0 : 128.0),
      window_(std::max<uint64_t>(1, (expectedFrames + kColumns - 1) / kColumns)) {
    // endFrames and columns read the first channel without asking whether there is one, so a frame
    // must have at least one byte.
    const size_t shown = samples16_ ? 2 : std::min<size_t>(frameBytes_, kMaxPanels);
    peaks_.resize(shown);
    current_.assign(shown, 0);
}

// Takes whole frames in a fast pass and all else byte by byte. What a call leaves unfinished stays
// in position_ and high_, so the result does not depend on how the stream is cut into calls.
void LevelMeter::add(const uint8_t* bytes, size_t size) {
    size_t at = 0;
    while (at < size) {
        // Only at a frame's start, or left and right would be mixed up. With 10 bytes, two frames
        // go this way and 2 bytes singly; the next call completes that frame singly before it
        // comes back here.
        if (samples16_ && position_ == 0 && size - at >= 4) {
            // Whole frames up to the end of the window, in one pass.
            const uint64_t frames = std::min<uint64_t>((size - at) / 4, window_ - inWindow_);
            uint16_t left = current_[0];
            uint16_t right = current_[1];
            for (uint64_t f = 0; f < frames; ++f, at += 4) {
                // Samples are big-endian, and the cast restores the sign: bytes FF 38 become -200,
                // a peak of 200. The absolute value is taken as an int, so -32768 gives 32768,
                // which fits the unsigned peak and is exactly full scale.
                const int l = static_cast<int16_t>((bytes[at] << 8) | bytes[at + 1]);
                const int r = static_cast<int16_t>((bytes[at + 2] << 8) | bytes[at + 3]);
                left = std::max<uint16_t>(left, static_cast<uint16_t>(std::abs(l)));
                right = std::max<uint16_t>(right, static_cast<uint16_t>(std::abs(r)));
            }
            current_[0] = left;
            current_[1] = right;
            // The count stops at the window's end, so no frame falls into the wrong column. It is
            // at least 1, because endFrames always leaves inWindow_ below window_, and so the
            // outer loop moves on.
            endFrames(frames);
            continue;
        }
        const uint8_t byte = bytes[at++];
        if (samples16_) {
            // Positions 0 and 1 are the left sample, 2 and 3 the right, so half the position is
            // the channel. The high byte goes into a member because the call may end before the
            // low byte comes.
            if (position_ % 2 == 0) {
                high_ = byte;
            } else {
                const int value = static_cast<int16_t>((high_ << 8) | byte);
                uint16_t& peak = current_[position_ / 2];
                peak = std::max<uint16_t>(peak, static_cast<uint16_t>(std::abs(value)));
            }
        } else if (position_ < current_.size()) {
            // Bytes beyond the channels shown skip this but still advance the position, which
            // keeps the frames aligned. A byte of -128 gives 128, full scale.
            uint16_t& peak = current_[position_];
            peak = std::max<uint16_t>(peak,
                                      static_cast<uint16_t>(std::abs(static_cast<int8_t>(byte))));
        }
        if (++position_ == frameBytes_) {
            position_ = 0;
            endFrames(1);
        }
    }
}

// Counts finished frames and closes the window once it is full. Callers must not pass more frames
// than the window still lacks, as a surplus would be counted into the closing column.
void LevelMeter::endFrames(uint64_t count) {
    frames_ += count;
    inWindow_ += count;
    if (inWindow_ < window_) return;
    for (size_t c = 0; c < peaks_.size(); ++c) {
        peaks_[c].push_back(current_[c]);
        current_[c] = 0;
    }
    inWindow_ = 0;
    // All channels close their columns together, so the first one's count stands for all. At 1200
    // columns they shrink to 600: with a first window of 1 frame that happens after 1200 frames,
    // and next after 2400.
    if (peaks_[0].size() < 2 * kColumns) return;
    for (std::vector<uint16_t>& column : peaks_) {
        // Merging in place works because column i is written only after columns 2i and 2i + 1 were
        // read, and later steps read further on. Taking the larger value keeps short peaks
        // visible.
        for (size_t i = 0; i < kColumns; ++i)
            column[i] = std::max(column[2 * i], column[2 * i + 1]);
        column.resize(kColumns);
    }
    // Done right after a window closed, so no half-filled window is measured with two lengths.
    window_ *= 2;
}

// A partial frame alone opens no column; the last column appears with its first whole frame.
size_t LevelMeter::columns() const { return peaks_[0].size() + (inWindow_ > 0 ? 1 : 0); }

// Any column past the closed ones reads the window still filling, so the caller must keep `column`
// below columns().
double LevelMeter::peak(size_t channel, size_t column) const {
    const std::vector<uint16_t>& closed = peaks_[channel];
    return (column < closed.size() ? closed[column] : current_[channel]) / fullScale_;
}

double levelHeight(double level, LevelScale scale) {
    if (scale == LevelScale::Linear) return std::clamp(level, 0.0, 1.0);
    if (level <= 0.0) return 0.0;
    // Maps -90 dB to 0 and 0 dB to 1: a level of 0.1 is -20 dB and stands at 70 / 90, about 0.78,
    // where the linear scale would show 0.1.
    return std::clamp((20.0 * std::log10(level) - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

namespace {

// Where things stand in the picture: the time axis and the panels below the label rows.
struct Layout {
    double duration = 0.0;  // seconds the time axis spans
    double plotWidth = kWidth - kLeft - kRight;
    int rows = 0;  // label rows in use
    double panelsTop = 0.0;
    double panelsBottom = 0.0;
    double height = 0.0;

    // Needs a duration above zero, but none of the vertical positions, so labels can be placed
    // before those are known. Later times stay at the right edge, such as the middle of a last
    // window that is only partly filled.
    double xAt(double seconds) const {
        return kLeft + plotWidth * std::min(seconds, duration) / duration;
    }
};

// The picture's markers in time order: a script call each (those the module ignores apart)
// and each OnMostStartTxStream, with where a call is heard earlier than it was made.
struct Markers {
    std::vector<Marker> markers;
    std::vector<std::pair<double, std::string>> heard;  // seconds, and the call it marks
};

Markers collectMarkers(const RunReport& report, const PlotOptions& options) {
    // Input and output offsets are turned into seconds with the same frame size and rate, which
    // lets both share one time axis. It is a double so that an offset inside a frame keeps its
    // fraction.
    const double frameSize = frameBytes(options.channels);
    auto secondsOf = [&](uint64_t bytes) {
        return static_cast<double>(bytes) / frameSize / options.frameRate;
    };
    Markers found;
    for (const AppliedCall& applied : report.applied) {
        const double made = secondsOf(applied.rxBytesFed);
        const std::string label = shortLabel(applied.call) + (applied.ignored ? " (ignored)" : "");
        std::string title = describeCall(applied.call) + " made at " + seconds3(made);
        if (applied.ignored) {
            title += ", ignored by the module";
        } else if (applied.heardFrom) {
            title += ", heard in the output from " + seconds3(secondsOf(*applied.heardFrom));
            // Only a difference of at least one whole frame gets a line of its own. A call whose
            // output position stayed unknown keeps its marker, with a title that tells only when
            // it was made.
            if (*applied.heardFrom + frameSize <= applied.rxBytesFed) {
                found.heard.emplace_back(secondsOf(*applied.heardFrom), title);
            }
        }
        found.markers.push_back(
            {made, label, title, applied.ignored ? Marker::Kind::Ignored : Marker::Kind::Call});
    }
    for (const StreamStart& start : report.starts) {
        const double at = secondsOf(start.rxBytesFed);
        found.markers.push_back(
            {at, "stream start", "OnMostStartTxStream at " + seconds3(at), Marker::Kind::Start});
    }
    // placeLabels relies on this order. Being stable, the sort keeps calls made at the same moment
    // in the report's order, and ahead of a stream start at that moment.
    std::stable_sort(found.markers.begin(), found.markers.end(),
                     [](const Marker& a, const Marker& b) { return a.seconds < b.seconds; });
    return found;
}

// The document's start: its size, the title and the legend, which counts the labels left
// out.
void writeHeading(std::ostringstream& svg, const Layout& layout, const LevelMeter& input,
                  const LevelMeter& output, const PlotOptions& options, size_t omitted) {
    const size_t panels = input.channels();
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << number(layout.height) << "\" viewBox=\"0 0 " << kWidth << " " << number(layout.height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg << "<text x=\"" << kLeft << "\" y=\"20\" font-size=\"15\" font-weight=\"bold\">"
        << escaped(options.title) << "</text>\n";
    // Four-channel streams are left out because their two panels cover all four bytes of the
    // frame, though the byte count exceeds the panel count.
    if (options.channels != 4 && frameBytes(options.channels) > panels) {
        svg << "<text x=\"" << kWidth - kRight << "\" y=\"20\" text-anchor=\"end\">first " << panels
            << " of " << frameBytes(options.channels) << " channels</text>\n";
    }
    // The meters may have windows of different lengths, as each widens with its own stream; the
    // legend gives the coarser one. 80 frames at 48000 per second show as 1.7 ms.
    const double windowMs =
        1000.0 * std::max(input.windowFrames(), output.windowFrames()) / options.frameRate;
    svg << "<g><line x1=\"" << kLeft << "\" y1=\"36\" x2=\"" << kLeft + 24
        << "\" y2=\"36\" stroke=\"" << kInputColour << "\" stroke-width=\"4\"/><text x=\""
        << kLeft + 30 << "\" y=\"40\">input</text>"
        << "<line x1=\"" << kLeft + 80 << "\" y1=\"36\" x2=\"" << kLeft + 104
        << "\" y2=\"36\" stroke=\"" << kOutputColour << "\" stroke-width=\"1.5\"/><text x=\""
        << kLeft + 110 << "\" y=\"40\">output (peak level"
        << (options.scale == LevelScale::Dbfs ? " in dBFS" : "") << " per " << number(windowMs)
        << " ms)";
    // Continues the text element opened for the output's legend, which is closed below in either
    // case.
    if (omitted > 0) {
        svg << "; " << omitted << (omitted == 1 ? " label" : " labels")
            << " left out where calls crowd, point at a marker to see its call";
    }
    svg << "</text></g>\n";
}

// The panel of channel `p`: its frame, grid and scale, its name, and the input's and the
// output's level over time.
void writePanel(std::ostringstream& svg, const Layout& layout, size_t p, const LevelMeter& input,
                const LevelMeter& output, const PlotOptions& options) {
    const double panelTop = layout.panelsTop + p * (kPanelHeight + kPanelGap);
    const double bottom = panelTop + kPanelHeight;
    // SVG's y grows downwards, hence the subtraction. This one takes a level and applies the
    // scale; yAtHeight takes a fraction of the panel, as the grid and scale texts need.
    auto yAt = [&](double level) {
        return bottom - kPanelHeight * levelHeight(level, options.scale);
    };
    auto yAtHeight = [&](double fraction) { return bottom - kPanelHeight * fraction; };
    const std::string name = options.channels == 4
                                 ? (p == 0 ? "left (first sample)" : "right (second sample)")
                                 : "channel " + std::to_string(p + 1);
    svg << "<g>\n<rect x=\"" << kLeft << "\" y=\"" << number(panelTop) << "\" width=\""
        << number(layout.plotWidth) << "\" height=\"" << kPanelHeight
        << "\" fill=\"#f8f9fa\" stroke=\"#5f6368\"/>\n";
    const bool db = options.scale == LevelScale::Dbfs;
    const std::vector<double> grid =
        db ? std::vector<double>{1.0 / 3, 2.0 / 3} : std::vector<double>{0.25, 0.5, 0.75};
    for (double fraction : grid) {
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << number(yAtHeight(fraction)) << "\" x2=\""
            << number(kLeft + layout.plotWidth) << "\" y2=\"" << number(yAtHeight(fraction))
            << "\" stroke=\"#dadce0\"/>\n";
    }
    const std::vector<std::pair<double, const char*>> labels =
        db ? std::vector<std::pair<double, const char*>>{{0.0, "-90"},
                                                         {1.0 / 3, "-60"},
                                                         {2.0 / 3, "-30"},
                                                         {1.0, "0 dB"}}
           : std::vector<std::pair<double, const char*>>{{0.0, "0%"}, {0.5, "50%"}, {1.0, "100%"}};
    for (const auto& [fraction, text] : labels) {
        svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << number(yAtHeight(fraction) + 4)
            << "\" text-anchor=\"end\">" << text << "</text>\n";
    }
    svg << "<text x=\"" << kLeft << "\" y=\"" << number(panelTop - 6) << "\" font-weight=\"bold\">"
        << escaped(name) << "</text>\n";
    // Later elements cover earlier ones, so the wide, translucent input comes first and the thin
    // output stays visible on top where the two agree.
    const std::pair<const LevelMeter*, std::string> tracks[2] = {
        {&input,
         std::string("stroke=\"") + kInputColour + "\" stroke-width=\"4\" stroke-opacity=\"0.8\""},
        {&output, std::string("stroke=\"") + kOutputColour + "\" stroke-width=\"1.5\""}};
    for (const auto& track : tracks) {
        const LevelMeter& meter = *track.first;
        if (meter.columns() == 0) continue;
        svg << "<polyline fill=\"none\" " << track.second << " stroke-linejoin=\"round\" points=\"";
        for (size_t w = 0; w < meter.columns(); ++w) {
            // A point stands at the middle of its window: column 3 of 80-frame windows at 48000
            // per second lies at 3.5 * 80 / 48000 s, about 5.8 ms. Each meter's own window length
            // counts here.
            const double seconds =
                (static_cast<double>(w) + 0.5) * meter.windowFrames() / options.frameRate;
            svg << number(layout.xAt(seconds)) << "," << number(yAt(meter.peak(p, w))) << " ";
        }
        svg << "\"/>\n";
    }
    svg << "</g>\n";
}

// The time axis below the panels, with its ticks and their labels.
void writeTimeAxis(std::ostringstream& svg, const Layout& layout) {
    const double step = tickStep(layout.duration);
    const double bottom = layout.panelsBottom;
    // The small allowance keeps the last tick when the repeated additions drift just above the
    // duration; xAt then holds it at the right edge.
    for (double t = 0.0; t <= layout.duration + step * 1e-6; t += step) {
        svg << "<line x1=\"" << number(layout.xAt(t)) << "\" y1=\"" << number(bottom) << "\" x2=\""
            << number(layout.xAt(t)) << "\" y2=\"" << number(bottom + 5)
            << "\" stroke=\"#5f6368\"/>"
            << "<text x=\"" << number(layout.xAt(t)) << "\" y=\"" << number(bottom + 18)
            << "\" text-anchor=\"middle\">" << tickLabel(t, step) << "</text>\n";
    }
    svg << "<text x=\"" << number(kLeft + layout.plotWidth / 2) << "\" y=\"" << number(bottom + 36)
        << "\" text-anchor=\"middle\">stream time (s)</text>\n";
}

// The markers over the panels: where calls are heard earlier, then each call and stream
// start with its label.
void writeMarkers(std::ostringstream& svg, const Layout& layout, const Markers& found) {
    // Where a call acts on data the module had not copied yet: a solid line over the panels.
    for (const auto& [seconds, title] : found.heard) {
        svg << "<line class=\"heard\" x1=\"" << number(layout.xAt(seconds)) << "\" y1=\""
            << number(layout.panelsTop) << "\" x2=\"" << number(layout.xAt(seconds)) << "\" y2=\""
            << number(layout.panelsBottom) << "\" stroke=\"" << kCallColour
            << "\" stroke-opacity=\"0.6\"><title>" << escaped(title) << "</title></line>\n";
    }
    // Calls and stream starts: a dashed line over the panels below a label row; a call the
    // module ignores keeps to the label rows, dotted, since it changes nothing.
    for (const Marker& marker : found.markers) {
        const double x = layout.xAt(marker.seconds);
        // A label finds no room only when every row is taken at that x, so its line starts below
        // the lowest row and crosses no label text.
        const int row = marker.row < 0 ? layout.rows - 1 : marker.row;
        const double labelY = kHeader + (row + 1) * kLabelRowHeight;
        const bool ignored = marker.kind == Marker::Kind::Ignored;
        const double lineEnd = ignored ? layout.panelsTop - 2 : layout.panelsBottom;
        svg << "<g class=\""
            << (ignored                             ? "ignored"
                : marker.kind == Marker::Kind::Call ? "call"
                                                    : "start")
            << "\"><title>" << escaped(marker.title) << "</title><line x1=\"" << number(x)
            << "\" y1=\"" << number(labelY + 3) << "\" x2=\"" << number(x) << "\" y2=\""
            << number(lineEnd) << "\" stroke=\"" << colourOf(marker.kind)
            << "\" stroke-dasharray=\"" << (ignored ? "1,3" : "5,3") << "\"/>";
        if (marker.row >= 0) {
            svg << "<text class=\"label\" x=\"" << number(x + 3) << "\" y=\"" << number(labelY)
                << "\" fill=\"" << colourOf(marker.kind) << "\">" << escaped(marker.label)
                << "</text>";
        }
        svg << "</g>\n";
    }
}

}  // namespace

// Both meters must be made for the same number of channels as the options: the panel count comes
// from the input but is used to read the output too. The frame rate must be above zero.
std::string levelPlotSvg(const LevelMeter& input, const LevelMeter& output, const RunReport& report,
                         const PlotOptions& options) {
    const uint64_t frames = std::max(input.frames(), output.frames());
    const size_t panels = input.channels();
    Layout layout;
    // At least a millisecond, so that a run without frames does not make xAt divide by zero.
    layout.duration = std::max(static_cast<double>(frames) / options.frameRate, 1e-3);
    Markers found = collectMarkers(report, options);
    // This must follow the duration, which xAt needs, and precede the panel positions, which
    // depend on the rows in use.
    layout.rows = placeLabels(found.markers, [&](double seconds) { return layout.xAt(seconds); });
    const size_t omitted = static_cast<size_t>(std::count_if(
        found.markers.begin(), found.markers.end(), [](const Marker& m) { return m.row < 0; }));
    // The label rows, then the first channel's name, then the panels.
    layout.panelsTop = kHeader + std::max(layout.rows, 1) * kLabelRowHeight + 24;
    // Each panel takes its height plus a gap, and the gap after the last is taken off again. With
    // one label row and two panels the top is 90, the bottom 90 + 356 - 28 = 418 and the height
    // 490.
    layout.panelsBottom = layout.panelsTop + panels * (kPanelHeight + kPanelGap) - kPanelGap;
    layout.height = layout.panelsTop + panels * (kPanelHeight + kPanelGap) + kBottom;

    std::ostringstream svg;
    writeHeading(svg, layout, input, output, options, omitted);
    // The panels have filled backgrounds, so the markers have to be written after them to stay
    // visible.
    for (size_t p = 0; p < panels; ++p) writePanel(svg, layout, p, input, output, options);
    writeTimeAxis(svg, layout);
    writeMarkers(svg, layout, found);
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace sim
