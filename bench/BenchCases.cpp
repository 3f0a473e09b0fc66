#include "BenchCases.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "dsp/DelayLine.h"
#include "dsp/HighPassFilter.h"
#include "dsp/HilbertTransformer.h"
#include "dsp/OnePoleSmoother.h"
#include "dsp/PeakFollower.h"
#include "host/HostConventions.h"
#include "host/HostRecords.h"
#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "signals/Noise.h"

namespace {

// Hits every `spacing` samples, each a noise burst decaying over `decay` samples, with a
// quieter bed of noise between them.
std::vector<float> Drums(long length, long spacing, double decay, double level, std::uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(static_cast<std::size_t>(length));
    for (long i = 0; i < length; ++i) {
        const double envelope = std::exp(-static_cast<double>(i % spacing) / decay) + 0.02;
        out[static_cast<std::size_t>(i)] = static_cast<float>(noise.Next() * envelope * level * HostFullScale);
    }
    return out;
}

// A machine as the host leaves it after start-up, at 44100 Hz.
class Machine {
public:
    Machine(int attack, int sustain) : machine(NewTransientMachine())
    {
        machine->timingInfo = &timing;
        machine->InitProcessing(0);
        for (std::uint8_t& b : machine->globals.bytes) b = NoNewValue;
        machine->globals.bytes[MasterGainParam] = 64;
        machine->globals.bytes[BypassParam] = 0;
        machine->globals.bytes[AttackParam] = static_cast<std::uint8_t>(attack);
        machine->globals.bytes[SustainParam] = static_cast<std::uint8_t>(sustain);
        machine->globals.bytes[AttackShapeParam] = 64;
        machine->globals.bytes[SustainShapeParam] = 64;
        machine->ApplyParameters();
    }
    ~Machine() { machine->Destroy(DestroyAndFree); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    TransientMachine* operator->() { return machine; }

private:
    HostTimingInfo timing{0, 0, 44100};
    TransientMachine* machine;
};

struct Amounts {
    const char* name;
    int attack;
    int sustain;
};

// Neutral: every byte 64, both exponents 0. Generic: about +0.7 and -0.4.
constexpr Amounts Neutral{"neutral", 64, 64};
constexpr Amounts Generic{"generic", 118, 36};

// Host calls of `block` frames over a ten-second drum loop.
class PathCase : public BenchCase {
public:
    PathCase(int channelCount, Amounts setting, int hostBlock)
        : channels(channelCount), amounts(setting), block(hostBlock), machine(setting.attack, setting.sustain),
          input(channelCount == 2 ? DrumLoopStereo(Length) : DrumLoopMono(Length)), work(input.size())
    {
    }
    std::string Name() const override
    {
        return std::string(channels == 2 ? "stereo/" : "mono/") + amounts.name + "/block" + std::to_string(block);
    }
    long Frames() const override { return Length; }
    void Prepare() override { std::copy(input.begin(), input.end(), work.begin()); }
    void Run() override
    {
        float* p = work.data();
        for (long done = 0; done < Length; done += block) {
            const int n = static_cast<int>(std::min<long>(block, Length - done));
            if (channels == 2) machine->ProcessStereo(p + 2 * done, n, 3);
            else machine->ProcessMono(p + done, n, 3);
        }
    }

private:
    static constexpr long Length = 10 * 44100;
    int channels;
    Amounts amounts;
    int block;
    Machine machine;
    std::vector<float> input;
    std::vector<float> work;
};

// The loud passages before the silence, 2 s each. The drum loop at 1.9 times its level
// leaves every state mid-decay from hits of all sizes; a low tone near full scale leaves
// the followers and the sustain settled high and the filters ringing at its frequency; a
// lone full-scale click at the end, after silence, leaves the attack mid-flight while the
// slow states hold almost nothing.
constexpr long PassageFrames = 2 * 44100;

std::vector<float> Passage(const std::string& name)
{
    std::vector<float> out(2 * PassageFrames, 0.0f);
    if (name == "loud") {
        out = DrumLoopStereo(PassageFrames);
        for (float& s : out) s *= 1.9f;
    } else if (name == "tone") {
        // 55 Hz and 41.25 Hz: whole cycles, so both end on a zero crossing.
        constexpr double TwoPi = 6.283185307179586;
        for (long i = 0; i < PassageFrames; ++i) {
            const double t = static_cast<double>(i) / BenchSampleRate;
            out[static_cast<std::size_t>(2 * i)] = static_cast<float>(0.9 * HostFullScale * std::sin(TwoPi * 55.0 * t));
            out[static_cast<std::size_t>(2 * i + 1)] =
                static_cast<float>(0.8 * HostFullScale * std::sin(TwoPi * 41.25 * t));
        }
    } else if (name == "click") {
        // 2 ms of full-scale noise, decaying fast, 50 ms before the end.
        Noise noise(3);
        const long at = PassageFrames - 2205;
        for (long i = 0; i < 88; ++i) {
            const double envelope = std::exp(-static_cast<double>(i) / 20.0);
            for (long c = 0; c < 2; ++c) {
                const double s = std::clamp(noise.Next() * 1.5 * envelope, -1.0, 1.0) * (HostFullScale - 1.0);
                out[static_cast<std::size_t>(2 * (at + i) + c)] = static_cast<float>(s);
            }
        }
    }
    return out;
}

// 60 s in calls of 256 frames: silence after a loud passage (the states go subnormal), or
// the drum loop throughout, for comparison.
class LongRunCase : public BenchCase {
public:
    // An empty passage name: the continuous drum loop.
    explicit LongRunCase(std::string passageName)
        : passage(std::move(passageName)), machine(Generic.attack, Generic.sustain), loud(Passage(passage)),
          input(passage.empty() ? DrumLoopStereo(Length) : std::vector<float>(2 * Length, 0.0f)), work(input.size())
    {
    }
    std::string Name() const override { return passage.empty() ? ContinuousCase : SilenceCaseName(passage); }
    long Frames() const override { return Length; }
    void Prepare() override
    {
        machine->ProcessStereo(nullptr, 0, 0); // reset
        std::vector<float> l = loud;
        Process(l.data(), PassageFrames);
        std::copy(input.begin(), input.end(), work.begin());
    }
    void Run() override { Process(work.data(), Length); }

private:
    void Process(float* frames, long length)
    {
        for (long done = 0; done < length; done += 256)
            machine->ProcessStereo(frames + 2 * done, static_cast<int>(std::min<long>(256, length - done)), 3);
    }
    static constexpr long Length = 60 * 44100;
    std::string passage;
    Machine machine;
    std::vector<float> loud;
    std::vector<float> input;
    std::vector<float> work;
};

// The tail after a second of drums: tail calls of 256 frames until the machine reports
// silence. Frames counts what the tail emits.
class TailCase : public BenchCase {
public:
    explicit TailCase(int channelCount)
        : channels(channelCount), machine(Generic.attack, Generic.sustain),
          loud(channelCount == 2 ? DrumLoopStereo(44100) : DrumLoopMono(44100)), buffer(2 * 256)
    {
        Prepare();
        tailFrames = 0;
        while (Step()) tailFrames += 256;
    }
    std::string Name() const override { return std::string(channels == 2 ? "stereo" : "mono") + "/tail/block256"; }
    long Frames() const override { return tailFrames; }
    void Prepare() override
    {
        std::vector<float> l = loud;
        for (long done = 0; done < 44100; done += 256) {
            const int n = static_cast<int>(std::min<long>(256, 44100 - done));
            if (channels == 2) machine->ProcessStereo(l.data() + 2 * done, n, 3);
            else machine->ProcessMono(l.data() + done, n, 3);
        }
    }
    void Run() override
    {
        while (Step()) {
        }
    }

private:
    bool Step()
    {
        return channels == 2 ? machine->ProcessStereo(buffer.data(), 256, 2)
                             : machine->ProcessMono(buffer.data(), 256, 2);
    }
    int channels;
    Machine machine;
    std::vector<float> loud;
    std::vector<float> buffer;
    long tailFrames = 0;
};

// One block on pieces of 32 samples of drum-like input.
class BlockCase : public BenchCase {
public:
    BlockCase(std::string blockName, std::function<void(const float*)> run)
        : name(std::move(blockName)), piece(std::move(run)), input(DrumLoopStereo(InputPieces * 32))
    {
    }
    std::string Name() const override { return "block/" + name; }
    long Frames() const override { return Pieces * 32; }
    void Prepare() override {}
    void Run() override
    {
        for (long p = 0; p < Pieces; ++p) piece(&input[static_cast<std::size_t>(p % InputPieces) * 64]);
    }

private:
    static constexpr long Pieces = 16384;
    // Room for 32 stereo frames per piece; cycled, so that the input stays in the cache.
    static constexpr long InputPieces = 256;
    std::string name;
    std::function<void(const float*)> piece;
    std::vector<float> input;
};

// The blocks as the machine sets them up at 44100 Hz.
struct Blocks {
    Blocks() : machine(Generic.attack, Generic.sustain) {}
    Machine machine;
    float magnitudes[32] = {};
    float samples[32] = {};
};

} // namespace

std::vector<float> DrumLoopStereo(long frames)
{
    const std::vector<float> left = Drums(frames, 11025, 2500.0, 0.5, 1);
    const std::vector<float> right = Drums(frames, 7350, 1800.0, 0.35, 2);
    std::vector<float> out(static_cast<std::size_t>(2 * frames));
    for (long i = 0; i < frames; ++i) {
        out[static_cast<std::size_t>(2 * i)] = left[static_cast<std::size_t>(i)];
        out[static_cast<std::size_t>(2 * i + 1)] = right[static_cast<std::size_t>(i)];
    }
    return out;
}

std::vector<float> DrumLoopMono(long frames)
{
    return Drums(frames, 11025, 2500.0, 0.5, 1);
}

std::string SilenceCaseName(const std::string& passage)
{
    return "stereo/silence_after_" + passage + "/block256";
}

void PrintSilenceRatios(const std::map<std::string, double>& medians)
{
    const auto c = medians.find(ContinuousCase);
    if (c == medians.end() || c->second <= 0.0) return;
    bool first = true;
    for (const char* passage : SilencePassages) {
        const auto s = medians.find(SilenceCaseName(passage));
        if (s == medians.end()) continue;
        if (first) std::printf("\n");
        first = false;
        std::printf("silence after %s / continuous signal: %.3f (limit %.2f)\n", passage, s->second / c->second,
                    SilenceLimit);
    }
}

std::vector<std::unique_ptr<BenchCase>> AllBenchCases()
{
    std::vector<std::unique_ptr<BenchCase>> cases;
    auto blocks = std::make_shared<Blocks>();
    TransientMachine& m = *blocks->machine.operator->();
    cases.push_back(std::make_unique<BlockCase>("PeakFollower", [blocks, &m](const float* in) {
        m.shaper.followers[0].Process(in, 32, 1);
    }));
    cases.push_back(std::make_unique<BlockCase>("OnePoleSmoother", [blocks, &m](const float* in) {
        m.shaper.smoothers[0].Process(in, 32);
    }));
    cases.push_back(std::make_unique<BlockCase>("HighPassFilter", [blocks, &m](const float* in) {
        m.shaper.highPass[0].Process(in, 32, 1);
    }));
    cases.push_back(std::make_unique<BlockCase>("AllpassSection", [blocks, &m](const float* in) {
        for (int i = 0; i < 32; ++i) blocks->samples[i] = m.shaper.hilbert[0].pathA[3].Process(in[i]);
    }));
    cases.push_back(std::make_unique<BlockCase>("HilbertTransformer", [blocks, &m](const float* in) {
        m.shaper.hilbert[0].Process(in, 32, 1, blocks->magnitudes);
    }));
    cases.push_back(std::make_unique<BlockCase>("DelayLine", [blocks, &m](const float* in) {
        m.shaper.delayMono.Process(in, 32);
    }));
    cases.push_back(std::make_unique<BlockCase>("StereoDelayLine", [blocks, &m](const float* in) {
        m.shaper.delayStereo.Process(in, 32);
    }));
    for (int channels : {1, 2})
        for (const Amounts& a : {Neutral, Generic})
            for (int block : {32, 256, 2048}) cases.push_back(std::make_unique<PathCase>(channels, a, block));
    cases.push_back(std::make_unique<LongRunCase>(""));
    for (const char* passage : SilencePassages) cases.push_back(std::make_unique<LongRunCase>(passage));
    cases.push_back(std::make_unique<TailCase>(1));
    cases.push_back(std::make_unique<TailCase>(2));
    return cases;
}
