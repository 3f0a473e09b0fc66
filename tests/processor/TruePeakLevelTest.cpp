// The level the true-peak ceiling keeps, as another meter reads it: libebur128's true peak
// of the output (4x oversampled under 96 kHz, 2x from there) stays within 0.1 dB of the
// ceiling, on drums 12 to 20 dB over it and on signals made to peak between their samples.
// The drum loop and the drum kits' samples are taken as they are at every rate, so at 96 kHz
// their highs reach up to the top of the band, which is where meters disagree most.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "processor/TruePeakCeiling.h"
#include "signals/DrumLoop.h"
#include "signals/Noise.h"
#include "tests/processor/TruePeakMeter.h"

namespace {

constexpr double CeilingDb = -1.0;
constexpr double ToleranceDb = 0.1;
constexpr double Pi = 3.141592653589793;

double SamplePeakDb(const Planar& p)
{
    double peak = 0.0;
    for (const auto& channel : p)
        for (float x : channel) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    return 20.0 * std::log10(peak);
}

// p scaled so that its sample peak lies `overDb` over the ceiling.
Planar Over(Planar p, double overDb)
{
    const double gain = std::pow(10.0, (CeilingDb + overDb - SamplePeakDb(p)) / 20.0);
    for (auto& channel : p)
        for (float& x : channel) x = static_cast<float>(x * gain);
    return p;
}

// Through a ceiling at `rate`, in blocks of 256, with Latency() frames more to flush it.
Planar Limit(Planar p, int rate)
{
    TruePeakCeiling ceiling;
    EXPECT_TRUE(ceiling.Prepare(rate, static_cast<int>(p.size())));
    ceiling.SetCeilingDb(CeilingDb);
    ceiling.SetEnabled(true);
    for (auto& channel : p) channel.resize(channel.size() + static_cast<std::size_t>(ceiling.Latency()), 0.0f);
    const int frames = static_cast<int>(p[0].size());
    for (int done = 0; done < frames; done += 256) {
        float* io[2] = {p[0].data() + done, p.size() > 1 ? p[1].data() + done : nullptr};
        ceiling.Process(io, std::min(256, frames - done));
    }
    return p;
}

void ExpectUnderTheCeiling(const Planar& in, int rate)
{
    for (double over : {12.0, 16.0, 20.0}) {
        const Planar limited = Limit(Over(in, over), rate);
        EXPECT_LE(TruePeakDb(limited, rate), CeilingDb + ToleranceDb) << over << " dB over at " << rate << " Hz";
    }
}

Planar DrumLoopPlanar()
{
    const DrumLoop loop = SynthesizeDrumLoop();
    Planar p(2);
    for (std::size_t i = 0; i < loop.frames.size(); i += 2) {
        p[0].push_back(loop.frames[i]);
        p[1].push_back(loop.frames[i + 1]);
    }
    return p;
}

// The first 0.3 s of each of a drum kit's first 32 samples, one after the other, in stereo
// (a mono sample on both channels); empty if the kit is not installed.
Planar Kit(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path("/usr/share/hydrogen/data/drumkits") / name;
    Planar p(2);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return p;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".flac") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.size() > 32) files.resize(32);
    for (const std::string& file : files) {
        SF_INFO info{};
        SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
        if (sound == nullptr) continue;
        const sf_count_t frames = std::min<sf_count_t>(info.frames, info.samplerate * 3 / 10);
        std::vector<float> samples(static_cast<std::size_t>(frames * info.channels));
        const sf_count_t got = sf_readf_float(sound, samples.data(), frames);
        sf_close(sound);
        for (sf_count_t i = 0; i < got; ++i) {
            p[0].push_back(samples[static_cast<std::size_t>(i * info.channels)]);
            p[1].push_back(samples[static_cast<std::size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))]);
        }
    }
    return p;
}

class TruePeakLevel : public testing::TestWithParam<int> {};

TEST_P(TruePeakLevel, DrumLoopStaysUnderTheCeiling)
{
    ExpectUnderTheCeiling(DrumLoopPlanar(), GetParam());
}

TEST_P(TruePeakLevel, DrumKitsStayUnderTheCeiling)
{
    // Debian's hydrogen-drumkits: an acoustic kit in stereo, an electronic one and one
    // recorded at 48 kHz, in mono.
    bool any = false;
    for (const char* name : {"ColomboAcousticDrumkit", "HardElectro1", "rumpf_kit_z01_h2"}) {
        const Planar kit = Kit(name);
        if (kit[0].empty()) continue;
        any = true;
        SCOPED_TRACE(name);
        ExpectUnderTheCeiling(kit, GetParam());
    }
    if (!any) GTEST_SKIP() << "no drum kits under /usr/share/hydrogen/data/drumkits";
}

TEST_P(TruePeakLevel, SignalsThatPeakBetweenTheirSamplesStayUnderTheCeiling)
{
    // A quarter of the rate at 45 degrees (its samples lie 3 dB under its peaks), in bursts;
    // a square wave of 7 frames a half (its ringing), white noise, and the drum loop clipped
    // flat, as a loud master comes.
    const int rate = GetParam();
    const int frames = rate;
    Planar tones(2, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    for (int i = 0; i < frames; ++i) {
        if ((i / 2000) % 2 != 0) continue;
        tones[0][static_cast<std::size_t>(i)] = static_cast<float>(std::sin(Pi / 2 * i + Pi / 4));
        tones[1][static_cast<std::size_t>(i)] = (i / 7) % 2 != 0 ? 1.0f : -1.0f;
    }
    Noise noise(11);
    Planar white(2, std::vector<float>(static_cast<std::size_t>(frames)));
    for (auto& channel : white)
        for (float& x : channel) x = static_cast<float>(noise.Next());
    Planar clipped = Over(DrumLoopPlanar(), 20.0);
    for (auto& channel : clipped)
        for (float& x : channel) x = std::clamp(x, -1.0f, 1.0f);
    for (const Planar* p : {&tones, &white, &clipped}) ExpectUnderTheCeiling(*p, rate);
}

TEST_P(TruePeakLevel, ALowerCeilingHoldsAfterTheLatency)
{
    // The drum loop 12 dB over -1 dBTP, the ceiling moved to -4 dBTP halfway: from
    // Latency() frames after the move on, the output keeps under the new one. The meter hears
    // everything, but reads the peak of the frames after that point alone.
    const int rate = GetParam();
    Planar p = Over(DrumLoopPlanar(), 12.0);
    TruePeakCeiling ceiling;
    ASSERT_TRUE(ceiling.Prepare(rate, 2));
    ceiling.SetCeilingDb(CeilingDb);
    ceiling.SetEnabled(true);
    const int frames = static_cast<int>(p[0].size());
    const int moved = frames / 2 + rate / 10; // 100 ms into a kick, still over the new ceiling
    for (int done = 0; done < frames;) {
        if (done == moved) ceiling.SetCeilingDb(-4.0);
        const int n = std::min(done < moved ? moved - done : 256, frames - done);
        float* io[2] = {p[0].data() + done, p[1].data() + done};
        ceiling.Process(io, n);
        done += n;
    }
    const std::size_t from = static_cast<std::size_t>(moved) + static_cast<std::size_t>(ceiling.Latency());
    ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(meter, nullptr);
    for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, from}, {from, p[0].size()}}) {
        std::vector<float> interleaved;
        for (std::size_t i = begin; i < end; ++i) {
            interleaved.push_back(p[0][i]);
            interleaved.push_back(p[1][i]);
        }
        ebur128_add_frames_float(meter, interleaved.data(), end - begin);
    }
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double value = 0.0;
        ASSERT_EQ(ebur128_prev_true_peak(meter, c, &value), EBUR128_SUCCESS);
        peak = std::max(peak, value);
    }
    ebur128_destroy(&meter);
    EXPECT_LE(20.0 * std::log10(peak), -4.0 + ToleranceDb);
    EXPECT_GT(20.0 * std::log10(peak), -4.5); // the loop still reaches it
}

INSTANTIATE_TEST_SUITE_P(Rates, TruePeakLevel, testing::Values(44100, 48000, 96000),
                         [](const testing::TestParamInfo<int>& rate) { return std::to_string(rate.param); });

} // namespace
