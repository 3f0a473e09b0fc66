// Opus takes 8, 12, 16, 24 and 48 kHz only: a 44.1 kHz input is shaped at its own rate and
// the output resampled to 48 kHz (libsoxr, very high quality), with a note, in a batch too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

double Rms(const Sound& s)
{
    double sum = 0;
    for (const double x : s.samples) sum += x * x;
    return std::sqrt(sum / static_cast<double>(s.samples.size()));
}

// The strongest frequency of the first channel near the given one, in Hz, by a scan of
// single-bin DFTs.
double Frequency(const Sound& s, double near)
{
    double best = 0, bestPower = -1;
    const std::int64_t n = std::min<std::int64_t>(s.Frames(), s.sampleRate);
    for (double f = near - 50; f <= near + 50; f += 1) {
        double re = 0, im = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double phase = 2 * M_PI * f * static_cast<double>(i) / s.sampleRate;
            re += s.At(i, 0) * std::cos(phase);
            im += s.At(i, 0) * std::sin(phase);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = f;
        }
    }
    return best;
}

TEST(OpusRate, A44100HzInputIsResampledTo48kHzAfterTheShaping)
{
    ScratchFolder dir;
    Sound in;
    in.sampleRate = 44100;
    in.channels = 2;
    const std::int64_t frames = 44100 * 2;
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            in.samples.push_back(0.3 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0));
    Quantise(in);
    WriteSound(dir.Path("tone.wav"), in);
    const RunResult r = RunQuenvar({"render", dir.Path("tone.wav"), dir.Path("tone.opus")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("resampled from 44100 to 48000 Hz"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("at 48000 Hz"), std::string::npos) << r.out;
    const Sound out = ReadSound(dir.Path("tone.opus"));
    EXPECT_EQ(out.sampleRate, 48000);
    EXPECT_NEAR(static_cast<double>(out.Frames()), frames * 48000.0 / 44100.0, 2.0);
    EXPECT_NEAR(Frequency(out, 1000), 1000, 1.0) << "the pitch stays";
    EXPECT_NEAR(20 * std::log10(Rms(out) / Rms(in)), 0.0, 0.5) << "the level stays";

    // a batch of them, as a kit's samples are
    WriteSound(dir.Path("b.wav"), in);
    const RunResult batch =
        RunQuenvar({"render", dir.Path("tone.wav"), dir.Path("b.wav"), "-o", dir.Path("out"), "--format", "opus"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(ReadSound(dir.Path("out/b.opus")).sampleRate, 48000);
}

} // namespace
