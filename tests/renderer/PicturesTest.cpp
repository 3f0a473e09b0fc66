// The pictures: the right size, and the curves' colours where the curves must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "RendererFixture.h"
#include "renderer/AnalyzerPicture.h"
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
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--master-gain", "6",
                                    "--plot", dir.Path("plot.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = ReadPng(dir.Path("plot.png"));
    ASSERT_EQ(p.width, PlotWidth);
    ASSERT_EQ(p.height, PlotHeight);

    const PlotPanel panels[] = {InputPanel, OutputPanel, GainPanel};
    const std::uint32_t colours[] = {Colour(InputColour), Colour(OutputColour), Colour(GainColour)};
    const int sounding = InputPanel.left + InputPanel.width / 4;   // a quarter second in
    const int silent = InputPanel.left + 3 * InputPanel.width / 4; // three quarters in
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(RowsWith(p, panels[k], sounding, colours[k]).empty()) << "panel " << k << " shows the sound";
        EXPECT_TRUE(RowsWith(p, panels[k], silent, colours[k]).empty()) << "panel " << k << " shows the silence";
        for (int j = 0; j < 3; ++j) {
            if (j != k) {
                EXPECT_TRUE(RowsWith(p, panels[k], sounding, colours[j]).empty())
                    << "colour " << j << " in panel " << k;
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

// Rows of a panel's column in a colour, as a range: the first and the last.
std::pair<int, int> Span(const std::vector<int>& rows)
{
    return rows.empty() ? std::pair<int, int>{-1, -1} : std::pair<int, int>{rows.front(), rows.back()};
}

// The plot draws what the file holds: a 16-bit output clipped at full scale stays inside
// the full-scale lines, a float output of the same render goes beyond them; the lines
// are drawn in both waveform panels, one above and one below the centre.
TEST(Plot, DrawsTheOutputAsTheFileHoldsItBetweenFullScaleLines)
{
    for (const int type : {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}) {
        ScratchFolder dir;
        Sound loud = HalfSound(2);
        for (double& v : loud.samples) v *= 2.4; // a sine of 0.6 of full scale
        loud.format = SF_FORMAT_WAV | type;
        Quantise(loud);
        WriteSound(dir.Path("in.wav"), loud);
        // +6 dB: the output's peaks reach 1.2 of full scale
        const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--master-gain",
                                        "6", "--plot", dir.Path("plot.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Picture p = ReadPng(dir.Path("plot.png"));
        ASSERT_EQ(p.width, PlotWidth);
        const int silent = InputPanel.left + 3 * InputPanel.width / 4;
        const int sounding = InputPanel.left + InputPanel.width / 4;
        for (const PlotPanel& panel : {InputPanel, OutputPanel}) {
            const std::vector<int> lines = RowsWith(p, panel, silent, Colour(FullScaleColour));
            ASSERT_EQ(lines.size(), 2u) << "full scale above and below the centre";
            const int centre = RowsWith(p, panel, silent, Colour(ZeroLineColour)).at(0);
            EXPECT_EQ(centre - lines[0], lines[1] - centre) << "symmetric about the centre";
        }
        const std::vector<int> lines = RowsWith(p, OutputPanel, silent, Colour(FullScaleColour));
        const auto [top, bottom] = Span(RowsWith(p, OutputPanel, sounding, Colour(OutputColour)));
        ASSERT_GE(top, 0);
        if (type == SF_FORMAT_PCM_16) {
            EXPECT_GE(top, lines[0]) << "a clipped output never passes full scale";
            EXPECT_LE(bottom, lines[1]);
        } else {
            EXPECT_LT(top, lines[0] - 5) << "a float output holds what passes full scale";
            EXPECT_GT(bottom, lines[1] + 5);
        }
        // the input, at 0.6 of full scale, stays well inside
        const auto [inTop, inBottom] = Span(RowsWith(p, InputPanel, sounding, Colour(InputColour)));
        const std::vector<int> inLines = RowsWith(p, InputPanel, silent, Colour(FullScaleColour));
        EXPECT_GT(inTop, inLines[0] + 10);
        EXPECT_LT(inBottom, inLines[1] - 10);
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
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--raw", "--attack",
                                    "32", "--analyzer", dir.Path("view.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = ReadPng(dir.Path("view.png"));
    ASSERT_EQ(p.width, AnalyzerPictureWidth);
    ASSERT_EQ(p.height, AnalyzerPictureHeight);
    const int columns = ColumnsRecorded(ReadSound(dir.Path("out.wav")).Frames());
    ASSERT_LT(columns, 1024) << "the test needs a history that has not wrapped";

    // the cursor stands where the next column goes
    for (int y = 0; y < AnalyzerViewHeight; ++y) ASSERT_EQ(p.At(columns, y), Rgb(0, 0, 0)) << "cursor, row " << y;
    // nothing was recorded beyond it
    for (int x = columns + 1; x < AnalyzerViewWidth; ++x)
        for (int y = 0; y < AnalyzerViewHeight; ++y) ASSERT_EQ(p.At(x, y), Rgb(255, 255, 255)) << x << ", " << y;
    // every curve of both groups shows somewhere in the history: the levels and the attack
    // ratio while the tone sounds, the sustain ratio as it dies away
    const std::uint32_t curves[] = {Rgb(0, 0, 128), Rgb(0, 128, 0),   Rgb(0, 255, 255), Rgb(0, 0, 255),
                                    Rgb(255, 0, 0), Rgb(255, 255, 0), Rgb(128, 0, 0),   Rgb(255, 128, 0)};
    for (std::uint32_t colour : curves) {
        bool found = false;
        for (int x = 0; x < columns && !found; ++x)
            for (int y = 0; y < AnalyzerViewHeight && !found; ++y) found = p.At(x, y) == colour;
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
    ASSERT_EQ(p.width, AnalyzerPictureWidth);
    ASSERT_EQ(p.height, AnalyzerPictureHeight);
    // a window that never got a column: the cursor at 0 and white elsewhere
    for (int x = 0; x < AnalyzerViewWidth; ++x)
        for (int y = 0; y < AnalyzerViewHeight; ++y)
            ASSERT_EQ(p.At(x, y), x == 0 ? Rgb(0, 0, 0) : Rgb(255, 255, 255)) << x << ", " << y;
}

// Below the view: a time axis and a key that shows each curve's colour.
TEST(Analyzer, ThePictureHasATimeAxisAndAKeyToTheEightCurves)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), HalfSound(2));
    const RunResult r =
        RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--analyzer", dir.Path("view.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture p = ReadPng(dir.Path("view.png"));
    ASSERT_EQ(p.height, AnalyzerPictureHeight);
    const std::uint32_t curves[] = {Rgb(0, 0, 128), Rgb(0, 128, 0),   Rgb(0, 255, 255), Rgb(0, 0, 255),
                                    Rgb(255, 0, 0), Rgb(255, 255, 0), Rgb(128, 0, 0),   Rgb(255, 128, 0)};
    // each colour in a swatch of its own: a patch of at least 20 pixels in a row
    for (std::uint32_t colour : curves) {
        int longest = 0;
        for (int y = AnalyzerKeyTop; y < AnalyzerPictureHeight; ++y)
            for (int x = 0, run = 0; x < p.width; ++x) {
                run = p.At(x, y) == colour ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        EXPECT_GE(longest, 20) << std::hex << colour;
    }
    // the time axis: a line under the view and ticks hanging from it, with labels
    int ticks = 0;
    for (int x = 0; x < p.width; ++x) ticks += p.At(x, AnalyzerViewHeight + 3) != Rgb(255, 255, 255) ? 1 : 0;
    EXPECT_GE(ticks, 4);
    int ink = 0;
    for (int y = AnalyzerViewHeight + 6; y < AnalyzerKeyTop; ++y)
        for (int x = 0; x < p.width; ++x) ink += p.At(x, y) != Rgb(255, 255, 255) ? 1 : 0;
    EXPECT_GT(ink, 50) << "time labels";
}

} // namespace
