// The level picture: levels gathered in constant memory, labels that never overlap, calls
// the module ignores drawn apart, and a dBFS scale for quiet signals.
#include <cmath>
#include <regex>

#include "simulator/level_plot.h"
#include "simulator/tests/test_support.h"

using namespace simtest;

namespace {

// Four-channel stream bytes of frames whose left sample is `left(f)`, right its negation.
std::vector<uint8_t> frames(size_t count, int (*left)(size_t)) {
    // A frame is two 16-bit samples, high byte first, so it fills four one-byte channels. A left
    // value of 100 gives 00 64 FF 9C.
    std::vector<uint8_t> bytes;
    for (size_t f = 0; f < count; ++f) {
        const int value = left(f);
        // Negating -32768 gives 32768, which the cast to int16_t wraps back to -32768, so both
        // samples of such a frame are at full scale.
        for (int sample : {value, -value}) {
            const auto bits = static_cast<uint16_t>(static_cast<int16_t>(sample));
            bytes.push_back(static_cast<uint8_t>(bits >> 8));
            bytes.push_back(static_cast<uint8_t>(bits));
        }
    }
    return bytes;
}

TEST(LevelMeter, PeaksPerWindowWhateverTheSplitOfTheBytes) {
    // The left sample climbs from -15000 to 14950 in steps of 50 and starts again at frame 600, so
    // the peaks fall and rise twice.
    const std::vector<uint8_t> bytes =
        frames(1200, [](size_t f) { return static_cast<int>(f % 600) * 50 - 15000; });
    sim::LevelMeter whole(4, 1200);
    whole.add(bytes.data(), bytes.size());
    sim::LevelMeter split(4, 1200);
    // Three bytes never line up with the four-byte frame, so pieces end inside samples and frames.
    // The meter has to carry the rest over to the next call.
    for (size_t at = 0; at < bytes.size(); at += 3)
        split.add(bytes.data() + at, std::min<size_t>(3, bytes.size() - at));
    // 1200 frames in windows of two make the 600 columns checked next.
    ASSERT_EQ(whole.windowFrames(), 2u);
    ASSERT_EQ(whole.columns(), 600u);
    ASSERT_EQ(split.columns(), 600u);
    for (size_t w = 0; w < 600; ++w) {
        // The larger magnitude of the window's two frames, as a fraction of full scale. Window 0
        // holds -15000 and -14950, so its peak is 15000 / 32768, about 0.458.
        const double expected =
            std::max(std::abs((static_cast<int>(2 * w % 600)) * 50 - 15000),
                     std::abs((static_cast<int>((2 * w + 1) % 600)) * 50 - 15000)) /
            32768.0;
        ASSERT_DOUBLE_EQ(whole.peak(0, w), expected) << w;
        ASSERT_DOUBLE_EQ(split.peak(0, w), expected) << w;
        // The right channel is the negated left, so equal peaks show that the sign is dropped.
        ASSERT_DOUBLE_EQ(split.peak(1, w), expected) << w;
    }
}

// A stream of unknown length: the columns stay bounded, windows double, peaks are kept.
TEST(LevelMeter, UnknownLengthMergesColumnsAndKeepsPeaks) {
    const std::vector<uint8_t> bytes =
        frames(100000, [](size_t f) { return f == 77777 ? -32768 : 100; });
    // An expected length of 0 stands for a length not known in advance.
    sim::LevelMeter meter(4, 0);
    meter.add(bytes.data(), bytes.size());
    EXPECT_EQ(meter.frames(), 100000u);
    EXPECT_LE(meter.columns(), 1200u);
    // The columns together must cover every frame; a last window that is only partly filled counts
    // as a column too.
    EXPECT_GE(meter.columns() * meter.windowFrames(), 100000u);
    // The column is worked out from the window size the meter ended with. With windows of 128
    // frames, for example, frame 77777 falls in column 607.
    const size_t loud = 77777 / meter.windowFrames();
    EXPECT_DOUBLE_EQ(meter.peak(0, loud), 1.0);
    // The next column still shows the quiet level, so merging has not spread the loud frame beyond
    // its own window.
    EXPECT_DOUBLE_EQ(meter.peak(0, loud + 1), 100 / 32768.0);
}

TEST(LevelMeter, RawStreamsShowTheirFirstSixteenBytesAsChannels) {
    sim::LevelMeter meter(20, 10);
    std::vector<uint8_t> bytes(20 * 10, 0);
    bytes[20 * 3 + 15] = 0x80;  // -128 in channel 16
    bytes[20 * 3 + 19] = 0x7F;  // channel 20 is not shown
    meter.add(bytes.data(), bytes.size());
    ASSERT_EQ(meter.channels(), 16u);
    // Here each channel is one signed byte, so -128 is full scale. Ten expected frames leave one
    // frame to a window, which makes column 3 frame 3.
    EXPECT_DOUBLE_EQ(meter.peak(15, 3), 1.0);
}

TEST(LevelScale, DbfsShowsAQuietSignalThatLinearHidesAtTheBottom) {
    const double quiet = 0.5 * 0.03;  // a -6 dBFS signal at volume 3
    EXPECT_LT(sim::levelHeight(quiet, sim::LevelScale::Linear), 0.02);
    // 0.015 is about -36.5 dB. On a scale from -90 to 0 dB that is a height of about 0.59, against
    // 0.015 on the linear one.
    EXPECT_NEAR(sim::levelHeight(quiet, sim::LevelScale::Dbfs), (20 * std::log10(quiet) + 90) / 90,
                1e-12);
    EXPECT_GT(sim::levelHeight(quiet, sim::LevelScale::Dbfs), 0.5);
    EXPECT_EQ(sim::levelHeight(1.0, sim::LevelScale::Dbfs), 1.0);
    // The logarithm of zero is minus infinity, so silence has to be held at the bottom of the
    // scale.
    EXPECT_EQ(sim::levelHeight(0.0, sim::LevelScale::Dbfs), 0.0);
}

struct Label {
    double x;
    double y;
    std::string text;
};

std::vector<Label> labelsOf(const std::string& svg) {
    std::vector<Label> labels;
    // The pattern depends on the order of class, x and y, and a negative coordinate would not
    // match. The text is taken as written, with entities left escaped.
    const std::regex pattern(
        "<text class=\"label\" x=\"([0-9.]+)\" y=\"([0-9.]+)\"[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        labels.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    }
    return labels;
}

using Plot = ScratchDir;

// Thirty calls 10 ms apart on a 4 s stream: no two labels overlap, those left out are
// counted, and every call keeps a marker that names it.
TEST_F(Plot, LabelsOfCrowdedCallsNeverOverlap) {
    std::vector<std::string> args{"-o", path("out.wav"), "--plot", path("plot.svg")};
    for (int i = 0; i < 30; ++i) {
        // Times run from "1.000000s" to "1.290000s" and volumes from 50 to 79, so each call has
        // its own label text.
        args.insert(args.end(), {"--at", std::to_string(1.0 + i * 0.01) + "s", "volume",
                                 std::to_string(50 + i)});
    }
    const Ran ran = simulate(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::vector<uint8_t> bytes = readFile(path("plot.svg"));
    const std::string svg(bytes.begin(), bytes.end());
    const std::vector<Label> labels = labelsOf(svg);
    // With fewer than two labels the loop below would compare nothing and pass.
    ASSERT_GE(labels.size(), 4u);
    for (size_t i = 0; i < labels.size(); ++i) {
        for (size_t j = i + 1; j < labels.size(); ++j) {
            if (labels[i].y != labels[j].y) continue;
            // Takes x as the left edge and 6.6 units for each byte of text. "volume 50" at x 100
            // reaches 159.4, so its neighbour in the row must start there or later.
            const bool apart = labels[i].x + labels[i].text.size() * 6.6 <= labels[j].x ||
                               labels[j].x + labels[j].text.size() * 6.6 <= labels[i].x;
            EXPECT_TRUE(apart) << labels[i].text << " and " << labels[j].text;
        }
    }
    const size_t omitted = 31 - labels.size();  // thirty calls and the stream start
    EXPECT_NE(svg.find(std::to_string(omitted) + " labels left out where calls crowd"),
              std::string::npos);
    // Counts markers, not labels, so a call whose label was left out still has to be found here.
    EXPECT_EQ(count(svg, "<g class=\"call\"><title>OrvaneRx2TxSetVolume("), 30u);
}

TEST_F(Plot, IgnoredCallsAreDrawnApartAndMarked) {
    const Ran ran = simulate({"-o", path("out.wav"), "--plot", path("plot.svg"), "--at", "1s",
                              "volume", "151", "--at", "2s", "volume", "50"});
    // A call the module ignores does not fail the run.
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::vector<uint8_t> bytes = readFile(path("plot.svg"));
    const std::string svg(bytes.begin(), bytes.end());
    EXPECT_EQ(count(svg, "<g class=\"ignored\">"), 1u);
    EXPECT_EQ(count(svg, ">volume 151 (ignored)</text>"), 1u);
    EXPECT_NE(svg.find("OrvaneRx2TxSetVolume(151) made at 1.000 s, ignored by the module"),
              std::string::npos);
    // Only the accepted volume 50 may be in the ordinary group; the ignored call must not be drawn
    // there as well.
    EXPECT_EQ(count(svg, "<g class=\"call\">"), 1u);
}

TEST_F(Plot, DbfsScaleIsLabelled) {
    const Ran ran = simulate({"-o", path("out.wav"), "--plot", path("plot.svg"), "--plot-scale",
                              "dbfs", "--at", "1s", "volume", "3"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::vector<uint8_t> bytes = readFile(path("plot.svg"));
    const std::string svg(bytes.begin(), bytes.end());
    EXPECT_NE(svg.find("peak level in dBFS"), std::string::npos);
    // The two ends of the range, 0 dB for a peak of 1.0 and -90 for height 0, must each be written
    // exactly twice.
    EXPECT_EQ(count(svg, ">0 dB</text>"), 2u);
    EXPECT_EQ(count(svg, ">-90</text>"), 2u);
    const Ran wrong = simulate({"--plot-scale", "log", "-o", path("x.wav")});
    EXPECT_EQ(wrong.status, sim::kExitUsage);
}

}  // namespace
