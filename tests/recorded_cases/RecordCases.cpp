// Records the cases that the Windows test host replays through Quenvar.dll: for each one
// the input and the output of a TransientMachine driven directly, the way a host mixer
// drives it (host buffers of 256 frames in mode 3, then mode-2 tail calls until the
// machine reports no more output), as raw 32-bit floats, and a manifest that lists them.
//
//   quenvar_record_cases <folder>
//
// Before writing, each case is held against what the design fixes in closed form where
// it can be: neutral amounts give the input delayed and scaled by the master gain,
// "Bypass" 1 gives the input unchanged, "Bypass" 2 leaves the left channel unshaped.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/HostConventions.h"
#include "host/HostRecords.h"
#include "machine/TransientMachine.h"
#include "tests/support/TestSignals.h"

namespace {

// A tail that has not ended after this long never will.
constexpr int TailLimitSeconds = 30;

enum Signal { Drums, Sweep, WhiteNoise };

struct Case {
    const char* name;
    Signal signal;
    int channels;
    std::int32_t sampleRate;
    std::uint8_t bytes[6]; // MasterGain, Bypass, Attack, Sustain, Atck.Shape, Sus.Shape
};

const Case Cases[] = {
    {"drums-mono-44100-neutral", Drums, 1, 44100, {64, 0, 64, 64, 64, 64}},
    {"drums-mono-44100-attack118-sustain36", Drums, 1, 44100, {64, 0, 118, 36, 64, 64}},
    {"drums-mono-48000-attack118-sustain36-shapes0-gain0", Drums, 1, 48000, {0, 0, 118, 36, 0, 0}},
    {"drums-mono-44100-bypass1", Drums, 1, 44100, {64, 1, 118, 36, 64, 64}},
    {"drums-stereo-44100-attack118-sustain36", Drums, 2, 44100, {64, 0, 118, 36, 64, 64}},
    {"drums-stereo-48000-neutral-gain128", Drums, 2, 48000, {128, 0, 64, 64, 64, 64}},
    {"drums-stereo-44100-bypass2-attack118-sustain36", Drums, 2, 44100, {64, 2, 118, 36, 64, 64}},
    {"drums-stereo-48000-bypass2-gain128-shapes128", Drums, 2, 48000, {128, 2, 118, 36, 128, 128}},
    {"sweep-mono-44100-attack118-sustain36-shapes128", Sweep, 1, 44100, {64, 0, 118, 36, 128, 128}},
    {"sweep-stereo-48000-attack118-sustain36", Sweep, 2, 48000, {64, 0, 118, 36, 64, 64}},
    {"noise-mono-48000-attack10-sustain110-gain128", WhiteNoise, 1, 48000, {128, 0, 10, 110, 64, 64}},
    {"noise-stereo-44100-attack10-sustain110-shapes0", WhiteNoise, 2, 44100, {64, 0, 10, 110, 0, 0}},
};

// Interleaved input frames: drum hits every 250 ms, a sweep, or noise. The right channel
// differs from the left (other hits, a falling sweep, other noise) so that linking matters.
std::vector<float> MakeInput(const Case& c)
{
    const int rate = c.sampleRate;
    std::vector<float> left;
    std::vector<float> right;
    switch (c.signal) {
    case Drums:
        left = DrumHits(rate, rate / 4, 0.03 * rate, 0.8, 11);
        right = DrumHits(rate, rate / 3, 0.05 * rate, 0.3, 12);
        break;
    case Sweep:
        left = SineSweep(rate * 3 / 4, rate, 30.0, 15000.0, 0.5);
        right = SineSweep(rate * 3 / 4, rate, 12000.0, 40.0, 0.3);
        break;
    case WhiteNoise:
        left = WhiteNoiseSignal(rate / 2, 0.25, 21);
        right = WhiteNoiseSignal(rate / 2, 0.1, 22);
        break;
    }
    return c.channels == 1 ? left : Interleave(left, right);
}

// The master gain that a "MasterGain" byte gives: 10^((v - 64) * 0.375 dB / 20).
double MasterGainFor(std::uint8_t v)
{
    switch (v) {
    case 0:
        return 0.0630957344480193;
    case 64:
        return 1.0;
    case 128:
        return 15.848931924611142;
    }
    return std::nan("");
}

// Runs the case the way the host does and returns every frame of output in order.
std::vector<float> Render(const Case& c, const std::vector<float>& input, bool& tailEnded)
{
    TransientMachine* machine = NewTransientMachine();
    HostTimingInfo timing{0, 0, c.sampleRate};
    machine->timingInfo = &timing;
    machine->InitProcessing(0);
    for (int i = 0; i < 6; ++i) machine->globalValuesPtr->bytes[i] = c.bytes[i];
    machine->ApplyParameters();

    const auto process = [&](float* buffer, int frames, int mode) {
        return c.channels == 1 ? machine->ProcessMono(buffer, frames, mode)
                               : machine->ProcessStereo(buffer, frames, mode);
    };
    std::vector<float> output;
    std::vector<float> buffer(HostBufferFrames * c.channels);
    const int inputFrames = static_cast<int>(input.size()) / c.channels;
    for (int start = 0; start < inputFrames; start += HostBufferFrames) {
        const int frames = std::min(HostBufferFrames, inputFrames - start);
        std::copy_n(input.begin() + start * c.channels, frames * c.channels, buffer.begin());
        if (process(buffer.data(), frames, 3))
            output.insert(output.end(), buffer.begin(), buffer.begin() + frames * c.channels);
    }
    tailEnded = false;
    for (int emitted = 0; emitted < TailLimitSeconds * c.sampleRate; emitted += HostBufferFrames) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (!process(buffer.data(), HostBufferFrames, 2)) {
            tailEnded = true;
            break;
        }
        output.insert(output.end(), buffer.begin(), buffer.end());
    }
    machine->Destroy(DestroyAndFree);
    return output;
}

struct Tally {
    int passed = 0;
    int failed = 0;
    void Check(bool ok, const std::string& what)
    {
        ok ? ++passed : ++failed;
        if (!ok) std::printf("FAIL %s\n", what.c_str());
    }
};

// Output sample k of channel ch when the channel is only delayed and scaled: the input
// `delay` frames earlier, zero outside the input, times the gain; in the tail (the frames
// after the input) times tailGain instead.
float DelayedAndScaled(const std::vector<float>& input, int channels, int ch, int frame, int delay, double gain,
                       double tailGain)
{
    const int inputFrames = static_cast<int>(input.size()) / channels;
    const int source = frame - delay;
    const double x = source >= 0 && source < inputFrames ? input[source * channels + ch] : 0.0;
    return static_cast<float>(x * (frame < inputFrames ? gain : tailGain));
}

void CheckCase(const Case& c, const std::vector<float>& input, const std::vector<float>& output, bool tailEnded,
               Tally& tally)
{
    const std::string name = c.name;
    const int channels = c.channels;
    const int inputFrames = static_cast<int>(input.size()) / channels;
    const int outputFrames = static_cast<int>(output.size()) / channels;
    const int delay = c.sampleRate * 145 / 44100;
    const double gain = MasterGainFor(c.bytes[0]);
    const bool neutral = c.bytes[2] == 64 && c.bytes[3] == 64;

    tally.Check(tailEnded, name + ": the tail ends");
    bool finite = true;
    for (float x : output) finite = finite && std::isfinite(x);
    tally.Check(finite, name + ": every output sample is finite");

    if (c.bytes[1] == 1) {
        tally.Check(output == input, name + ": bypass gives the input unchanged and no tail");
        return;
    }
    tally.Check(outputFrames >= inputFrames + delay, name + ": the tail emits at least the lookahead");

    // Channels that are only delayed and scaled: all of them with neutral amounts; the
    // left one with "Bypass" 2, which the tail copies without the master gain.
    for (int ch = 0; ch < channels; ++ch) {
        const bool leftUnshaped = c.bytes[1] == 2 && ch == 0;
        if (!neutral && !leftUnshaped) continue;
        const double tailGain = leftUnshaped ? 1.0 : gain;
        int mismatches = 0;
        for (int f = 0; f < outputFrames; ++f) {
            if (output[f * channels + ch] != DelayedAndScaled(input, channels, ch, f, delay, gain, tailGain))
                ++mismatches;
        }
        tally.Check(mismatches == 0,
                    name + ": channel " + std::to_string(ch) + " is the input delayed by " + std::to_string(delay) +
                        " and scaled (" + std::to_string(mismatches) + " samples differ)");
    }
}

bool WriteFloats(const std::filesystem::path& path, const std::vector<float>& samples)
{
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(samples.data(), sizeof(float), samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // The manifest goes last and only when every case held, so a folder with a manifest
    // holds every file it names.
    const std::filesystem::path manifestPath = folder / "cases.txt";
    std::filesystem::remove(manifestPath);

    Tally tally;
    std::string manifest;
    for (const Case& c : Cases) {
        const std::vector<float> input = MakeInput(c);
        bool tailEnded = false;
        const std::vector<float> output = Render(c, input, tailEnded);
        CheckCase(c, input, output, tailEnded, tally);

        const std::string name = c.name;
        tally.Check(WriteFloats(folder / (name + ".input.f32"), input) &&
                        WriteFloats(folder / (name + ".output.f32"), output),
                    name + ": files written");
        char line[256];
        std::snprintf(line, sizeof line, "%s %d %d %d %d %d %d %d %d %zu %zu\n", c.name, c.channels,
                      static_cast<int>(c.sampleRate), c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], c.bytes[4],
                      c.bytes[5], input.size() / c.channels, output.size() / c.channels);
        manifest += line;
        std::printf("%s: %zu input frames, %zu output frames\n", c.name, input.size() / c.channels,
                    output.size() / c.channels);
    }

    if (tally.failed == 0) {
        std::FILE* f = std::fopen(manifestPath.string().c_str(), "w");
        const bool manifestWritten = f != nullptr && std::fputs(manifest.c_str(), f) >= 0 && std::fclose(f) == 0;
        tally.Check(manifestWritten, "manifest written to " + manifestPath.string());
    }

    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    return tally.failed == 0 ? 0 : 1;
}
