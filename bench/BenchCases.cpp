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
#include "processor/Processor.h"
#include "processor/TruePeakCeiling.h"
#include "signals/Noise.h"
#include "tests/support/ShaperFixture.h"
#include "tests/support/TestSignals.h"

namespace {

// Hits every `spacing` samples, each a noise burst decaying over `decay` samples, with a
// quieter bed of noise between them.
std::vector<float> Drums(long length, long spacing, double decay, double level, std::uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(static_cast<std::size_t>(length));
    for (long i = 0; i < length; ++i) {
        const double envelope = std::exp(-static_cast<double>(i % spacing) / decay) + 0.02;
        out[static_cast<std::size_t>(i)] = static_cast<float>(noise.Next() * envelope * level * ShaperFullScale);
    }
    return out;
}

struct Amounts {
    const char* name;
    int attack;
    int sustain;
};

// Neutral: every byte 64, both exponents 0. Generic: about +0.7 and -0.4.
constexpr Amounts Neutral{"neutral", 64, 64};
constexpr Amounts Generic{"generic", 118, 36};

// How a case reaches the shaper: through the processor at full scale 1.0, planar as an LV2
// host hands its buffers or interleaved as the renderer does, or straight to a bare shaper
// on host-scale interleaved buffers, which is exactly what the Windows host's machine runs.
enum class Route { Planar, Interleaved, Shaper };

// A signal in the form its route takes; for Planar one buffer per channel.
struct Signal {
    Signal(Route route, int channelCount, const std::vector<float>& hostScale) : channels(channelCount)
    {
        if (route == Route::Shaper) {
            data[0] = hostScale;
            return;
        }
        // A power of two: the processor's conversion gives back these samples' bits.
        const float scale = static_cast<float>(1.0 / ShaperFullScale);
        if (route == Route::Interleaved || channels == 1) {
            data[0] = hostScale;
            for (float& x : data[0]) x *= scale;
            return;
        }
        const std::size_t frames = hostScale.size() / 2;
        data[0].resize(frames);
        data[1].resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            data[0][i] = hostScale[2 * i] * scale;
            data[1][i] = hostScale[2 * i + 1] * scale;
        }
    }
    int channels;
    std::vector<float> data[2];
};

// The processor or the shaper, as a host leaves it after start-up at 44100 Hz, with the
// attack and sustain of `amounts` and every other control at its default.
class Engine {
public:
    Engine(Route how, int channelCount, Amounts amounts) : route(how), channels(channelCount), processor(channels)
    {
        shaper.Start(amounts.attack, amounts.sustain);
        ProcessorSettings settings;
        settings.attack = ValueOfByte(ControlId::Attack, amounts.attack);
        settings.sustain = ValueOfByte(ControlId::Sustain, amounts.sustain);
        processor.SetSettings(settings);
    }

    // Processing calls of n frames from `offset`, in place.
    void Process(Signal& s, long offset, int n)
    {
        if (route == Route::Shaper) {
            float* p = s.data[0].data() + channels * offset;
            if (channels == 2) shaper->ProcessStereo(p, n, 3);
            else shaper->ProcessMono(p, n, 3);
        } else if (route == Route::Interleaved) {
            float* p = s.data[0].data() + channels * offset;
            processor.ProcessInterleaved(p, p, n);
        } else {
            float* planar[2] = {s.data[0].data() + offset, channels == 2 ? s.data[1].data() + offset : nullptr};
            processor.Process(planar, planar, n);
        }
    }
    // A tail call of n frames into the start of s; false once the tail has ended.
    bool Tail(Signal& s, int n)
    {
        if (route == Route::Shaper)
            return channels == 2 ? shaper->ProcessStereo(s.data[0].data(), n, 2)
                                 : shaper->ProcessMono(s.data[0].data(), n, 2);
        if (route == Route::Interleaved) return processor.ProcessTailInterleaved(s.data[0].data(), n);
        float* planar[2] = {s.data[0].data(), channels == 2 ? s.data[1].data() : nullptr};
        return processor.ProcessTail(planar, n);
    }
    void Reset()
    {
        if (route == Route::Shaper) shaper->ProcessStereo(nullptr, 0, 0);
        else processor.Reset();
    }

    // The bare shaper's name: "shaper/" before the case's.
    std::string Name(const std::string& name) const { return route == Route::Shaper ? "shaper/" + name : name; }

private:
    Route route;
    int channels;
    TestShaper shaper;
    Processor processor;
};

// Host calls of `block` frames over a ten-second drum loop.
class PathCase : public BenchCase {
public:
    PathCase(Route route, int channelCount, Amounts setting, int hostBlock)
        : channels(channelCount), amounts(setting), block(hostBlock), engine(route, channelCount, setting),
          input(route, channelCount, channelCount == 2 ? DrumLoopStereo(Length) : DrumLoopMono(Length)), work(input)
    {
    }
    std::string Name() const override
    {
        return engine.Name(
            std::string(channels == 2 ? "stereo/" : "mono/") + amounts.name + "/block" + std::to_string(block));
    }
    long Frames() const override { return Length; }
    void Prepare() override
    {
        for (int c = 0; c < 2; ++c) std::copy(input.data[c].begin(), input.data[c].end(), work.data[c].begin());
    }
    void Run() override
    {
        for (long done = 0; done < Length; done += block)
            engine.Process(work, done, static_cast<int>(std::min<long>(block, Length - done)));
    }

private:
    static constexpr long Length = 10 * 44100;
    int channels;
    Amounts amounts;
    int block;
    Engine engine;
    Signal input;
    Signal work;
};

// Ten seconds of the stereo cases' drum loop in host calls of 256 frames, for the cases that
// run the processor's own controls or their parts.
class StereoCallsCase : public BenchCase {
public:
    StereoCallsCase() : input(Route::Planar, 2, DrumLoopStereo(Length)), work(input) {}
    long Frames() const override { return Length; }
    void Prepare() override
    {
        for (int c = 0; c < 2; ++c) std::copy(input.data[c].begin(), input.data[c].end(), work.data[c].begin());
    }
    void Run() override
    {
        for (long done = 0; done < Length; done += 256) {
            float* planar[2] = {work.data[0].data() + done, work.data[1].data() + done};
            Call(planar, done, static_cast<int>(std::min<long>(256, Length - done)));
        }
    }

protected:
    static constexpr long Length = 10 * 44100;
    virtual void Call(float* const* planar, long done, int frames) = 0;
    Signal input;
    Signal work;
};

// The processor's own controls: "extras/neutral" sets each to its default (what
// "stereo/generic/block256" runs), the others one each.
struct Extra {
    const char* name;
    void (*set)(ProcessorSettings&);
};

const Extra Extras[] = {
    {"neutral", [](ProcessorSettings&) {}},
    {"mix50", [](ProcessorSettings& s) { s.mixPercent = 50.0; }},
    {"delta", [](ProcessorSettings& s) { s.delta = true; }},
    {"unlinked", [](ProcessorSettings& s) { s.stereoMode = StereoMode::Unlinked; }},
    {"mid_side", [](ProcessorSettings& s) { s.stereoMode = StereoMode::MidSide; }},
    {"focus",
     [](ProcessorSettings& s) {
         s.focusHpHz = 80.0;
         s.focusLpHz = 5000.0;
     }},
    {"listen", [](ProcessorSettings& s) { s.listen = true; }},
    {"lookahead_off", [](ProcessorSettings& s) { s.lookahead = false; }},
    {"limiter", [](ProcessorSettings& s) { s.limiter = true; }},
};

ProcessorSettings GenericSettings()
{
    ProcessorSettings settings;
    settings.attack = ValueOfByte(ControlId::Attack, Generic.attack);
    settings.sustain = ValueOfByte(ControlId::Sustain, Generic.sustain);
    return settings;
}

class ExtraCase : public StereoCallsCase {
public:
    explicit ExtraCase(const Extra& e) : extra(e), processor(2)
    {
        ProcessorSettings settings = GenericSettings();
        extra.set(settings);
        processor.SetSettings(settings);
    }
    std::string Name() const override { return std::string("extras/") + extra.name + "/stereo/generic/block256"; }

private:
    void Call(float* const* planar, long, int frames) override { processor.Process(planar, planar, frames); }
    Extra extra;
    Processor processor;
};

// The true-peak ceiling alone at -1 dBTP, over the drum loop raised 12 dB so that it limits
// most of the time.
class CeilingCase : public StereoCallsCase {
public:
    CeilingCase()
    {
        for (auto& channel : input.data)
            for (float& x : channel) x *= 4.0f;
        ceiling.Prepare(BenchSampleRate, 2);
        ceiling.SetCeilingDb(-1.0);
        ceiling.SetEnabled(true);
    }
    std::string Name() const override { return CeilingCaseName; }

private:
    void Call(float* const* planar, long, int frames) override { ceiling.Process(planar, frames); }
    TruePeakCeiling ceiling;
};

// The glides: the attack (and in one row a shape as well) moved at every call, so that a
// glide is always under way; "off" moves it at once, as the machine does, for comparison.
struct GlideRow {
    const char* name;
    bool glide;
    bool shape;
};

const GlideRow GlideRows[] = {{"attack", true, false}, {"attack_and_shape", true, true}, {"attack_off", false, false}};

class GlideCase : public StereoCallsCase {
public:
    explicit GlideCase(const GlideRow& r) : row(r), settings(GenericSettings()), processor(2)
    {
        settings.glide = row.glide;
        processor.SetSettings(settings);
    }
    std::string Name() const override { return std::string("glide/") + row.name + "/stereo/generic/block256"; }

private:
    void Call(float* const* planar, long done, int frames) override
    {
        // a slow sweep up and down, a new value at every call
        const double phase = static_cast<double>(done % (4 * 44100)) / (2 * 44100);
        settings.attack = phase < 1.0 ? -64.0 + 128.0 * phase : 192.0 - 128.0 * phase;
        if (row.shape) settings.sustainShape = 64.0 + settings.attack;
        processor.SetSettings(settings);
        processor.Process(planar, planar, frames);
    }
    GlideRow row;
    ProcessorSettings settings;
    Processor processor;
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
            out[static_cast<std::size_t>(2 * i)] =
                static_cast<float>(0.9 * ShaperFullScale * std::sin(TwoPi * 55.0 * t));
            out[static_cast<std::size_t>(2 * i + 1)] =
                static_cast<float>(0.8 * ShaperFullScale * std::sin(TwoPi * 41.25 * t));
        }
    } else if (name == "click") {
        // 2 ms of full-scale noise, decaying fast, 50 ms before the end.
        Noise noise(3);
        const long at = PassageFrames - 2205;
        for (long i = 0; i < 88; ++i) {
            const double envelope = std::exp(-static_cast<double>(i) / 20.0);
            for (long c = 0; c < 2; ++c) {
                const double s = std::clamp(noise.Next() * 1.5 * envelope, -1.0, 1.0) * (ShaperFullScale - 1.0);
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
    LongRunCase(Route route, std::string passageName)
        : passage(std::move(passageName)), engine(route, 2, Generic), loud(route, 2, Passage(passage)), loudWork(loud),
          input(route, 2, passage.empty() ? DrumLoopStereo(Length) : std::vector<float>(2 * Length, 0.0f)), work(input)
    {
    }
    std::string Name() const override
    {
        return engine.Name(passage.empty() ? ContinuousCase : SilenceCaseName(passage));
    }
    long Frames() const override { return Length; }
    void Prepare() override
    {
        engine.Reset();
        for (int c = 0; c < 2; ++c) {
            std::copy(loud.data[c].begin(), loud.data[c].end(), loudWork.data[c].begin());
            std::copy(input.data[c].begin(), input.data[c].end(), work.data[c].begin());
        }
        Process(loudWork, PassageFrames);
    }
    void Run() override { Process(work, Length); }

private:
    void Process(Signal& frames, long length)
    {
        for (long done = 0; done < length; done += 256)
            engine.Process(frames, done, static_cast<int>(std::min<long>(256, length - done)));
    }
    static constexpr long Length = 60 * 44100;
    std::string passage;
    Engine engine;
    Signal loud;
    Signal loudWork;
    Signal input;
    Signal work;
};

// The tail after a second of drums: tail calls of 256 frames until the tail reports
// silence. Frames counts what the tail emits.
class TailCase : public BenchCase {
public:
    TailCase(Route route, int channelCount)
        : channels(channelCount), engine(route, channelCount, Generic),
          loud(route, channelCount, channelCount == 2 ? DrumLoopStereo(44100) : DrumLoopMono(44100)), loudWork(loud),
          buffer(route, channelCount, std::vector<float>(static_cast<std::size_t>(256 * channelCount)))
    {
        Prepare();
        tailFrames = 0;
        while (engine.Tail(buffer, 256)) tailFrames += 256;
    }
    std::string Name() const override
    {
        return engine.Name(std::string(channels == 2 ? "stereo" : "mono") + "/tail/block256");
    }
    long Frames() const override { return tailFrames; }
    void Prepare() override
    {
        for (int c = 0; c < 2; ++c) std::copy(loud.data[c].begin(), loud.data[c].end(), loudWork.data[c].begin());
        for (long done = 0; done < 44100; done += 256)
            engine.Process(loudWork, done, static_cast<int>(std::min<long>(256, 44100 - done)));
    }
    void Run() override
    {
        while (engine.Tail(buffer, 256)) {
        }
    }

private:
    int channels;
    Engine engine;
    Signal loud;
    Signal loudWork;
    Signal buffer;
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

// The blocks as the shaper sets them up at 44100 Hz.
struct Blocks {
    Blocks() { shaper.Start(Generic.attack, Generic.sustain); }
    TestShaper shaper;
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
    bool first = true;
    for (const std::string route : {"", "shaper/"}) {
        const auto c = medians.find(route + ContinuousCase);
        if (c == medians.end() || c->second <= 0.0) continue;
        for (const char* passage : SilencePassages) {
            const auto s = medians.find(route + SilenceCaseName(passage));
            if (s == medians.end()) continue;
            if (first) std::printf("\n");
            first = false;
            std::printf("%ssilence after %s / continuous signal: %.3f (limit %.2f)\n", route.c_str(), passage,
                        s->second / c->second, SilenceLimit);
        }
    }
}

void PrintRouteRatios(const std::map<std::string, double>& medians)
{
    const std::string prefix = "shaper/";
    bool first = true;
    for (const auto& [name, shaper] : medians) {
        if (name.compare(0, prefix.size(), prefix) != 0 || shaper <= 0.0) continue;
        const auto processor = medians.find(name.substr(prefix.size()));
        if (processor == medians.end()) continue;
        if (first) std::printf("\n%-40s %12s\n", "processor / bare shaper", "ratio");
        first = false;
        std::printf("%-40s %12.3f\n", processor->first.c_str(), processor->second / shaper);
    }
}

void PrintCeilingRatios(const std::map<std::string, double>& medians)
{
    const auto ceiling = medians.find(CeilingCaseName);
    if (ceiling == medians.end()) return;
    bool first = true;
    for (const std::string name : {"stereo/generic/block256", "shaper/stereo/generic/block256"}) {
        const auto whole = medians.find(name);
        if (whole == medians.end() || whole->second <= 0.0) continue;
        if (first) std::printf("\n");
        first = false;
        std::printf("%s / %s: %.3f\n", CeilingCaseName, name.c_str(), ceiling->second / whole->second);
    }
}

std::vector<std::unique_ptr<BenchCase>> AllBenchCases()
{
    std::vector<std::unique_ptr<BenchCase>> cases;
    auto blocks = std::make_shared<Blocks>();
    Shaper& m = *blocks->shaper;
    cases.push_back(std::make_unique<BlockCase>("PeakFollower", [blocks, &m](const float* in) {
        m.followers[0].Process(in, 32, 1);
    }));
    cases.push_back(std::make_unique<BlockCase>("OnePoleSmoother", [blocks, &m](const float* in) {
        m.smoothers[0].Process(in, 32);
    }));
    cases.push_back(std::make_unique<BlockCase>("HighPassFilter", [blocks, &m](const float* in) {
        m.highPass[0].Process(in, 32, 1);
    }));
    cases.push_back(std::make_unique<BlockCase>("AllpassSection", [blocks, &m](const float* in) {
        for (int i = 0; i < 32; ++i) blocks->samples[i] = m.hilbert[0].pathA[3].Process(in[i]);
    }));
    cases.push_back(std::make_unique<BlockCase>("HilbertTransformer", [blocks, &m](const float* in) {
        m.hilbert[0].Process(in, 32, 1, blocks->magnitudes);
    }));
    cases.push_back(
        std::make_unique<BlockCase>("DelayLine", [blocks, &m](const float* in) { m.delayMono.Process(in, 32); }));
    cases.push_back(std::make_unique<BlockCase>("StereoDelayLine", [blocks, &m](const float* in) {
        m.delayStereo.Process(in, 32);
    }));
    // The processor's cases first, then the same on the bare shaper, for the ratios.
    for (Route route : {Route::Planar, Route::Shaper}) {
        for (int channels : {1, 2})
            for (const Amounts& a : {Neutral, Generic})
                for (int block : {32, 256, 2048})
                    cases.push_back(std::make_unique<PathCase>(route, channels, a, block));
    }
    for (const Extra& e : Extras) cases.push_back(std::make_unique<ExtraCase>(e));
    cases.push_back(std::make_unique<CeilingCase>());
    for (const GlideRow& r : GlideRows) cases.push_back(std::make_unique<GlideCase>(r));
    for (Route route : {Route::Interleaved, Route::Shaper}) {
        cases.push_back(std::make_unique<LongRunCase>(route, ""));
        for (const char* passage : SilencePassages) cases.push_back(std::make_unique<LongRunCase>(route, passage));
    }
    for (Route route : {Route::Planar, Route::Shaper}) {
        cases.push_back(std::make_unique<TailCase>(route, 1));
        cases.push_back(std::make_unique<TailCase>(route, 2));
    }
    return cases;
}
