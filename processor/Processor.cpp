#include "processor/Processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/ProcessingModes.h"

namespace {

// The shaper works on the Windows host's 16-bit sample scale, where full scale is 32768:
// its floors and its quiet level are set in those units. Both factors are powers of two,
// so the conversion changes no bits.
constexpr float ToShaperScale = 32768.0f;
constexpr float FromShaperScale = 1.0f / ToShaperScale;

static_assert(Processor::ChunkFrames % PieceLength == 0, "a chunk must never move a piece boundary");

} // namespace

ProcessorSettings ProcessorSettings::Settled() const
{
    ProcessorSettings s = *this;
    s.masterGainDb = Settle(ControlId::MasterGain, masterGainDb);
    s.attack = Settle(ControlId::Attack, attack);
    s.sustain = Settle(ControlId::Sustain, sustain);
    s.attackShape = Settle(ControlId::AttackShape, attackShape);
    s.sustainShape = Settle(ControlId::SustainShape, sustainShape);
    if (bypass != BypassMode::On && bypass != BypassMode::LeftRight) s.bypass = BypassMode::Off;
    return s;
}

Processor::Processor(int channelCount) : channels(channelCount == 2 ? 2 : 1), scratch{}, input{}, delayedOut{}
{
    Prepare(44100.0);
}

bool Processor::IsSupportedSampleRate(double sampleRate)
{
    return std::isfinite(sampleRate) && sampleRate >= LowestSampleRate - 0.5 && sampleRate < HighestSampleRate + 0.5 &&
           Shaper::IsSupportedSampleRate(static_cast<std::int32_t>(std::lround(sampleRate)));
}

bool Processor::Prepare(double sampleRate)
{
    if (!IsSupportedSampleRate(sampleRate)) return false;
    shaper.InitProcessing(static_cast<std::int32_t>(std::lround(sampleRate)));
    Apply(true);
    Reset();
    return true;
}

void Processor::Reset()
{
    shaper.tailCounter = IdleTailCounter;
    shaper.ResetState();
    for (float(&channel)[InputCapacity] : input) std::fill(std::begin(channel), std::end(channel), 0.0f);
    inputWrite = 0;
}

void Processor::SetSettings(const ProcessorSettings& settings)
{
    pending = settings;
    dirty = true;
}

int Processor::Latency() const
{
    return pending.Settled().bypass == BypassMode::On ? 0 : shaper.delaySamples;
}

// Hands the shaper the values that moved (all of them when asked), as the host's
// parameter bytes do.
void Processor::Apply(bool all)
{
    if (!all && !dirty) return;
    const ProcessorSettings s = pending.Settled();
    if (all || s.masterGainDb != applied.masterGainDb) shaper.masterGain = MasterGainFactor(s.masterGainDb);
    if (all || s.bypass != applied.bypass) shaper.bypassMode = static_cast<std::int32_t>(s.bypass);
    if (all || s.attack != applied.attack) shaper.attackAmount = AttackExponent(s.attack);
    if (all || s.sustain != applied.sustain) shaper.sustainAmount = SustainExponent(s.sustain);
    if (all || s.attackShape != applied.attackShape) shaper.SetAttackSlowCutoff(AttackSlowCutoff(s.attackShape));
    if (all || s.sustainShape != applied.sustainShape) shaper.SetSustainSlowCutoff(SustainSlowCutoff(s.sustainShape));
    applied = s;
    dirty = false;
}

namespace {

// Four floats at once (GCC's and Clang's vector extension): each lane is the scalar IEEE
// multiplication, so the bits stay; the conversions run alongside the shaper on every frame.
using Float4 = float __attribute__((vector_size(16)));

Float4 Load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store4(float* p, Float4 v)
{
    std::memcpy(p, &v, sizeof v);
}

void Scale(const float* from, float* to, int n, float factor)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) Store4(to + i, Load4(from + i) * factor);
    for (; i < n; ++i) to[i] = from[i] * factor;
}

// n frames of two channels into one interleaved buffer, scaled.
void Interleave(const float* l, const float* r, float* to, int n, float factor)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 a = Load4(l + i) * factor, b = Load4(r + i) * factor;
        Store4(to + 2 * i, __builtin_shufflevector(a, b, 0, 4, 1, 5));
        Store4(to + 2 * i + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
    }
    for (; i < n; ++i) {
        to[2 * i] = l[i] * factor;
        to[2 * i + 1] = r[i] * factor;
    }
}

// n frames (interleaved by channels) into one buffer per channel, scaled.
void Deinterleave(const float* from, int channels, float* l, float* r, int n, float factor)
{
    if (channels != 2) {
        Scale(from, l, n, factor);
        return;
    }
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 a = Load4(from + 2 * i), b = Load4(from + 2 * i + 4);
        Store4(l + i, __builtin_shufflevector(a, b, 0, 2, 4, 6) * factor);
        Store4(r + i, __builtin_shufflevector(a, b, 1, 3, 5, 7) * factor);
    }
    for (; i < n; ++i) {
        l[i] = from[2 * i] * factor;
        r[i] = from[2 * i + 1] * factor;
    }
}

// A chunk onto the shaper's scale, interleaved when stereo.
void Gather(const float* const* planar, const float* interleaved, int channels, int offset, float* to, int n)
{
    if (interleaved != nullptr) {
        Scale(interleaved + channels * offset, to, channels * n, ToShaperScale);
    } else if (channels == 2) {
        Interleave(planar[0] + offset, planar[1] + offset, to, n, ToShaperScale);
    } else {
        Scale(planar[0] + offset, to, n, ToShaperScale);
    }
}

// The shaper's output back at full scale 1.0.
void Scatter(const float* from, int channels, float* const* planar, float* interleaved, int offset, int n)
{
    if (interleaved != nullptr) {
        Scale(from, interleaved + channels * offset, channels * n, FromShaperScale);
    } else {
        Deinterleave(from, channels, planar[0] + offset, channels == 2 ? planar[1] + offset : nullptr, n,
                     FromShaperScale);
    }
}

} // namespace

// The chunk's input, as it came, into the look-ahead's ring, in stretches that do not
// wrap, and the frames it gives back, lined up with the chunk's output.
void Processor::RecordInput(const float* const* planar, const float* interleaved, int offset, int frames)
{
    const int mask = InputCapacity - 1;
    for (int i = 0, at = inputWrite; i < frames;) {
        const int m = std::min(frames - i, InputCapacity - at);
        if (interleaved == nullptr) {
            for (int c = 0; c < channels; ++c) std::copy_n(planar[c] + offset + i, m, input[c] + at);
        } else {
            const float* from = interleaved + channels * (offset + i);
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < m; ++k) input[c][at + k] = from[channels * k + c];
        }
        i += m;
        at = (at + m) & mask;
    }
    for (int c = 0; c < channels; ++c) {
        for (int i = 0, at = (inputWrite - shaper.delaySamples) & mask; i < frames;) {
            const int m = std::min(frames - i, InputCapacity - at);
            std::copy_n(input[c] + at, m, delayedOut[c] + i);
            i += m;
            at = (at + m) & mask;
        }
    }
    inputWrite = (inputWrite + frames) & mask;
}

void Processor::Run(const float* const* planar, const float* interleaved, float* const* planarOut,
                    float* interleavedOut, int frames)
{
    Apply(false);
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, ChunkFrames);
        // Every input frame is read before any output is written, for callers that
        // process in place.
        Gather(planar, interleaved, channels, done, scratch, n);
        RecordInput(planar, interleaved, done, n);
        const bool produced =
            channels == 2 ? shaper.ProcessStereo(scratch, n, ModeProcess) : shaper.ProcessMono(scratch, n, ModeProcess);
        if (!produced) std::fill_n(scratch, channels * n, 0.0f);
        Scatter(scratch, channels, planarOut, interleavedOut, done, n);
        done += n;
    }
}

bool Processor::RunTail(float* const* planarOut, float* interleavedOut, int frames)
{
    Apply(false);
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, ChunkFrames);
        const bool more =
            channels == 2 ? shaper.ProcessStereo(scratch, n, ModeTail) : shaper.ProcessMono(scratch, n, ModeTail);
        if (!more) {
            // quiet in the middle of a call: the rest of it is silence
            if (done == 0) return false;
            std::fill_n(scratch, channels * n, 0.0f);
        }
        Scatter(scratch, channels, planarOut, interleavedOut, done, n);
        done += n;
    }
    return true;
}

void Processor::Process(const float* const* in, float* const* out, int frames)
{
    Run(in, nullptr, out, nullptr, std::max(frames, 0));
}

void Processor::ProcessInterleaved(const float* in, float* out, int frames)
{
    Run(nullptr, in, nullptr, out, std::max(frames, 0));
}

bool Processor::ProcessTail(float* const* out, int frames)
{
    return RunTail(out, nullptr, std::max(frames, 0));
}

bool Processor::ProcessTailInterleaved(float* out, int frames)
{
    return RunTail(nullptr, out, std::max(frames, 0));
}
