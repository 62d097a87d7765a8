#include "simulator/level_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

constexpr double kWidth = 960.0;
constexpr double kLeft = 64.0;
constexpr double kRight = 24.0;
constexpr double kTop = 112.0;  // title, legend, marker labels and the first channel name
constexpr double kPanelHeight = 150.0;
constexpr double kPanelGap = 28.0;
constexpr double kBottom = 44.0;
constexpr size_t kWindows = 600;
constexpr size_t kMaxPanels = 16;
constexpr double kLabelCharWidth = 6.6;
constexpr int kLabelRows = 3;

const char* const kInputColour = "#9aa0a6";
const char* const kOutputColour = "#d93025";
const char* const kCallColour = "#1a73e8";
const char* const kStartColour = "#188038";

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

// A tick step of 1, 2 or 5 times a power of ten giving at most ten ticks over `span`.
double tickStep(double span) {
    double step = std::pow(10.0, std::floor(std::log10(std::max(span, 1e-6) / 10.0)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (span / (step * factor) <= 10.0) return step * factor;
    }
    return step * 10.0;
}

std::string tickLabel(double seconds, double step) {
    char text[32];
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    return text;
}

struct Marker {
    double seconds;
    std::string label;
    const char* colour;
};

}  // namespace

std::vector<ChannelLevels> channelLevels(const StreamData& stream, size_t windowFrames) {
    const bool samples16 = stream.channels == 4;
    const size_t frame = frameBytes(stream.channels);
    const size_t channels = samples16 ? 2 : frame;
    const double fullScale = samples16 ? 32768.0 : 128.0;
    const size_t frames = stream.bytes.size() / frame;
    const size_t windows = windowFrames == 0 ? 0 : (frames + windowFrames - 1) / windowFrames;
    std::vector<ChannelLevels> levels(channels);
    for (ChannelLevels& channel : levels) channel.peaks.assign(windows, 0.0);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* bytes = stream.bytes.data() + f * frame;
        for (size_t c = 0; c < channels; ++c) {
            const int value = samples16 ? static_cast<int16_t>((bytes[2 * c] << 8) | bytes[2 * c + 1])
                                        : static_cast<int8_t>(bytes[c]);
            double& peak = levels[c].peaks[f / windowFrames];
            peak = std::max(peak, std::abs(value) / fullScale);
        }
    }
    return levels;
}

std::string levelPlotSvg(const StreamData& input, const StreamData& output, const RunReport& report,
                         const std::string& title) {
    const size_t frame = frameBytes(input.channels);
    const size_t frames = std::max(input.bytes.size(), output.bytes.size()) / frame;
    const size_t windowFrames = std::max<size_t>(1, (frames + kWindows - 1) / kWindows);
    const std::vector<ChannelLevels> in = channelLevels(input, windowFrames);
    const std::vector<ChannelLevels> out = channelLevels(output, windowFrames);
    const size_t panels = std::min(in.size(), kMaxPanels);
    const double duration = std::max(static_cast<double>(frames) / input.frameRate, 1e-3);
    const double plotWidth = kWidth - kLeft - kRight;
    const double height = kTop + panels * (kPanelHeight + kPanelGap) + kBottom;
    auto xAt = [&](double seconds) { return kLeft + plotWidth * seconds / duration; };

    std::vector<Marker> markers;
    for (const AppliedCall& applied : report.applied) {
        markers.push_back({secondsAt(applied.rxBytesFed, input.channels, input.frameRate), shortLabel(applied.call),
                           kCallColour});
    }
    for (const StreamStart& start : report.starts) {
        markers.push_back({secondsAt(start.rxBytesFed, input.channels, input.frameRate), "stream start", kStartColour});
    }
    std::stable_sort(markers.begin(), markers.end(),
                     [](const Marker& a, const Marker& b) { return a.seconds < b.seconds; });

    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << number(height)
        << "\" viewBox=\"0 0 " << kWidth << " " << number(height)
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg << "<text x=\"" << kLeft << "\" y=\"20\" font-size=\"15\" font-weight=\"bold\">" << escaped(title)
        << "</text>\n";
    if (in.size() > panels) {
        svg << "<text x=\"" << kWidth - kRight << "\" y=\"20\" text-anchor=\"end\">first " << panels << " of "
            << in.size() << " channels</text>\n";
    }
    svg << "<g><line x1=\"" << kLeft << "\" y1=\"36\" x2=\"" << kLeft + 24 << "\" y2=\"36\" stroke=\"" << kInputColour
        << "\" stroke-width=\"4\"/><text x=\"" << kLeft + 30 << "\" y=\"40\">input</text>"
        << "<line x1=\"" << kLeft + 80 << "\" y1=\"36\" x2=\"" << kLeft + 104 << "\" y2=\"36\" stroke=\""
        << kOutputColour << "\" stroke-width=\"1.5\"/><text x=\"" << kLeft + 110
        << "\" y=\"40\">output (peak level per " << number(1000.0 * windowFrames / input.frameRate)
        << " ms)</text></g>\n";

    const double panelsBottom = kTop + panels * (kPanelHeight + kPanelGap) - kPanelGap;
    for (size_t p = 0; p < panels; ++p) {
        const double top = kTop + p * (kPanelHeight + kPanelGap);
        const double bottom = top + kPanelHeight;
        auto yAt = [&](double level) { return bottom - kPanelHeight * std::min(level, 1.0); };
        const std::string name = input.channels == 4 ? (p == 0 ? "left (first sample)" : "right (second sample)")
                                                     : "channel " + std::to_string(p + 1);
        svg << "<g>\n<rect x=\"" << kLeft << "\" y=\"" << number(top) << "\" width=\"" << number(plotWidth)
            << "\" height=\"" << kPanelHeight << "\" fill=\"#f8f9fa\" stroke=\"#5f6368\"/>\n";
        for (double level : {0.25, 0.5, 0.75}) {
            svg << "<line x1=\"" << kLeft << "\" y1=\"" << number(yAt(level)) << "\" x2=\"" << number(kLeft + plotWidth)
                << "\" y2=\"" << number(yAt(level)) << "\" stroke=\"#dadce0\"/>\n";
        }
        for (double level : {0.0, 0.5, 1.0}) {
            svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << number(yAt(level) + 4) << "\" text-anchor=\"end\">"
                << static_cast<int>(level * 100) << "%</text>\n";
        }
        svg << "<text x=\"" << kLeft << "\" y=\"" << number(top - 6) << "\" font-weight=\"bold\">"
            << escaped(name) << "</text>\n";
        const std::pair<const std::vector<ChannelLevels>*, std::string> tracks[2] = {
            {&in, std::string("stroke=\"") + kInputColour + "\" stroke-width=\"4\" stroke-opacity=\"0.8\""},
            {&out, std::string("stroke=\"") + kOutputColour + "\" stroke-width=\"1.5\""}};
        for (const auto& track : tracks) {
            const std::vector<double>& peaks = (*track.first)[p].peaks;
            if (peaks.empty()) continue;
            svg << "<polyline fill=\"none\" " << track.second << " stroke-linejoin=\"round\" points=\"";
            for (size_t w = 0; w < peaks.size(); ++w) {
                const double seconds = (w + 0.5) * windowFrames / input.frameRate;
                svg << number(xAt(std::min(seconds, duration))) << "," << number(yAt(peaks[w])) << " ";
            }
            svg << "\"/>\n";
        }
        svg << "</g>\n";
    }

    const double step = tickStep(duration);
    for (double t = 0.0; t <= duration + step * 1e-6; t += step) {
        svg << "<line x1=\"" << number(xAt(t)) << "\" y1=\"" << number(panelsBottom) << "\" x2=\"" << number(xAt(t))
            << "\" y2=\"" << number(panelsBottom + 5) << "\" stroke=\"#5f6368\"/>"
            << "<text x=\"" << number(xAt(t)) << "\" y=\"" << number(panelsBottom + 18) << "\" text-anchor=\"middle\">"
            << tickLabel(t, step) << "</text>\n";
    }
    svg << "<text x=\"" << number(kLeft + plotWidth / 2) << "\" y=\"" << number(panelsBottom + 36)
        << "\" text-anchor=\"middle\">stream time (s)</text>\n";

    // Marker labels go into the first label row where they do not run into the previous one.
    double rowEnd[kLabelRows];
    std::fill(rowEnd, rowEnd + kLabelRows, -1e9);
    for (const Marker& marker : markers) {
        const double x = xAt(marker.seconds);
        int row = 0;
        while (row < kLabelRows - 1 && rowEnd[row] > x) ++row;
        rowEnd[row] = x + marker.label.size() * kLabelCharWidth + 8;
        const double labelY = kTop - 24 - (kLabelRows - 1 - row) * 14;
        svg << "<line x1=\"" << number(x) << "\" y1=\"" << number(labelY + 3) << "\" x2=\"" << number(x) << "\" y2=\""
            << number(panelsBottom) << "\" stroke=\"" << marker.colour << "\" stroke-dasharray=\"5,3\"/>"
            << "<text x=\"" << number(x + 3) << "\" y=\"" << number(labelY) << "\" fill=\"" << marker.colour << "\">"
            << escaped(marker.label) << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace sim
