// The pictures: the right size, and the curves' colours where the curves must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RendererFixture.h"
#include "renderer/PlotImage.h"

namespace {

constexpr int Rate = 44100;

std::uint32_t Colour(PlotColour c)
{
    return Rgb(c.red, c.green, c.blue);
}

// Rows of a panel's pixel column that hold a colour.
std::vector<int> RowsWith(const Picture& p, const PlotPanel& panel, int x, std::uint32_t colour)
{
    std::vector<int> rows;
    for (int y = panel.top; y < panel.top + panel.height; ++y)
        if (p.At(x, y) == colour) rows.push_back(y);
    return rows;
}

// Sound for the first half, silence for the second.
Sound HalfSound(int channels)
{
    Sound s;
    s.sampleRate = Rate;
    s.channels = channels;
    s.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const int frames = Rate;
    s.samples.assign(static_cast<std::size_t>(frames) * channels, 0.0);
    for (int f = 0; f < frames / 2; ++f)
        for (int c = 0; c < channels; ++c)
            s.samples[static_cast<std::size_t>(f) * channels + c] = 0.25 * std::sin(0.05 * f + c);
    Quantise(s);
    return s;
}

TEST(Plot, ShowsBothWaveformsOnOneScaleAndTheGainAboveZero)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), HalfSound(2));
    // neutral amounts and +6 dB: the output is the input doubled, the gain a flat +6 dB
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--master-gain",
                                    "6", "--plot", dir.Path("plot.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = ReadPng(dir.Path("plot.png"));
    ASSERT_EQ(p.width, PlotWidth);
    ASSERT_EQ(p.height, PlotHeight);

    const PlotPanel panels[] = {InputPanel, OutputPanel, GainPanel};
    const std::uint32_t colours[] = {Colour(InputColour), Colour(OutputColour), Colour(GainColour)};
    const int sounding = InputPanel.left + InputPanel.width / 4;      // a quarter second in
    const int silent = InputPanel.left + 3 * InputPanel.width / 4;  // three quarters in
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(RowsWith(p, panels[k], sounding, colours[k]).empty()) << "panel " << k << " shows the sound";
        EXPECT_TRUE(RowsWith(p, panels[k], silent, colours[k]).empty()) << "panel " << k << " shows the silence";
        for (int j = 0; j < 3; ++j) {
            if (j != k) {
                EXPECT_TRUE(RowsWith(p, panels[k], sounding, colours[j]).empty()) << "colour " << j << " in panel " << k;
            }
        }
    }

    // 6 dB is a factor of 1.995: the output's band is twice as tall as the input's
    const std::vector<int> in = RowsWith(p, InputPanel, sounding, colours[0]);
    const std::vector<int> out = RowsWith(p, OutputPanel, sounding, colours[1]);
    const double ratio = static_cast<double>(out.back() - out.front() + 1) / (in.back() - in.front() + 1);
    EXPECT_NEAR(ratio, 1.995, 0.06) << "pixel rounding of bands some 50 and 100 rows tall";

    // a constant gain draws a flat line, above the 0 dB line
    const std::vector<int> zero = RowsWith(p, GainPanel, silent, Colour(ZeroLineColour));
    ASSERT_EQ(zero.size(), 1u);
    for (int x = GainPanel.left + 10; x < GainPanel.left + GainPanel.width * 45 / 100; x += 37) {
        const std::vector<int> gain = RowsWith(p, GainPanel, x, colours[2]);
        ASSERT_FALSE(gain.empty()) << x;
        EXPECT_LE(gain.back() - gain.front(), 2) << x;
        EXPECT_LT(gain.back(), zero[0] - 10) << x;
    }
}

// Columns the stereo path records: one every 128 frames it emits, from the first on.
int ColumnsRecorded(std::int64_t framesEmitted)
{
    return static_cast<int>((framesEmitted + 127) / 128);
}

TEST(Analyzer, DrawsTheRecordedColumnsUpToTheCursor)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), HalfSound(2));
    // --raw, so that the output's length tells how many frames the machine emitted
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--raw",
                                    "--attack", "32", "--analyzer", dir.Path("view.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = ReadPng(dir.Path("view.png"));
    ASSERT_EQ(p.width, 1024);
    ASSERT_EQ(p.height, 512);
    const int columns = ColumnsRecorded(ReadSound(dir.Path("out.wav")).Frames());
    ASSERT_LT(columns, 1024) << "the test needs a history that has not wrapped";

    // the cursor stands where the next column goes
    for (int y = 0; y < p.height; ++y) ASSERT_EQ(p.At(columns, y), Rgb(0, 0, 0)) << "cursor, row " << y;
    // nothing was recorded beyond it
    for (int x = columns + 1; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y) ASSERT_EQ(p.At(x, y), Rgb(255, 255, 255)) << x << ", " << y;
    // every curve of both groups shows somewhere in the history: the levels and the attack
    // ratio while the tone sounds, the sustain ratio as it dies away
    const std::uint32_t curves[] = {Rgb(0, 0, 128), Rgb(0, 128, 0),   Rgb(0, 255, 255), Rgb(0, 0, 255),
                                    Rgb(255, 0, 0), Rgb(255, 255, 0), Rgb(128, 0, 0),   Rgb(255, 128, 0)};
    for (std::uint32_t colour : curves) {
        bool found = false;
        for (int x = 0; x < columns && !found; ++x)
            for (int y = 0; y < p.height && !found; ++y) found = p.At(x, y) == colour;
        EXPECT_TRUE(found) << std::hex << colour;
    }
}

TEST(Analyzer, MonoRecordsNothingAndSaysSo)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), HalfSound(1));
    const RunResult r =
        RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--analyzer", dir.Path("view.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("stereo only"), std::string::npos) << r.err;
    const Picture p = ReadPng(dir.Path("view.png"));
    ASSERT_EQ(p.width, 1024);
    ASSERT_EQ(p.height, 512);
    // a window that never got a column: the cursor at 0 and white elsewhere
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            ASSERT_EQ(p.At(x, y), x == 0 ? Rgb(0, 0, 0) : Rgb(255, 255, 255)) << x << ", " << y;
}

} // namespace
