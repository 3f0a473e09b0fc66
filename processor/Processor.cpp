#include "processor/Processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/ProcessingModes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    s.attack = SettleForProcessor(ControlId::Attack, attack);
    s.sustain = SettleForProcessor(ControlId::Sustain, sustain);
    s.attackShape = SettleForProcessor(ControlId::AttackShape, attackShape);
    s.sustainShape = SettleForProcessor(ControlId::SustainShape, sustainShape);
    if (bypass != BypassMode::On && bypass != BypassMode::LeftRight) s.bypass = BypassMode::Off;
    s.mixPercent = Settle(ControlId::Mix, mixPercent);
    s.focusHpHz = Settle(ControlId::FocusHp, focusHpHz);
    s.focusLpHz = Settle(ControlId::FocusLp, focusLpHz);
    s.ceilingDb = Settle(ControlId::Ceiling, ceilingDb);
    if (stereoMode != StereoMode::Unlinked && stereoMode != StereoMode::MidSide) s.stereoMode = StereoMode::Linked;
    return s;
}

double ProcessorSettings::Value(ControlId id) const
{
    switch (id) {
    case ControlId::MasterGain:
        return masterGainDb;
    case ControlId::Bypass:
        return static_cast<double>(bypass);
    case ControlId::Attack:
        return attack;
    case ControlId::Sustain:
        return sustain;
    case ControlId::AttackShape:
        return attackShape;
    case ControlId::SustainShape:
        return sustainShape;
    case ControlId::Mix:
        return mixPercent;
    case ControlId::Delta:
        return delta ? 1.0 : 0.0;
    case ControlId::FocusHp:
        return focusHpHz;
    case ControlId::FocusLp:
        return focusLpHz;
    case ControlId::Listen:
        return listen ? 1.0 : 0.0;
    case ControlId::StereoMode:
        return static_cast<double>(stereoMode);
    case ControlId::Lookahead:
        return lookahead ? 1.0 : 0.0;
    case ControlId::Ceiling:
        return ceilingDb;
    case ControlId::Limiter:
        return limiter ? 1.0 : 0.0;
    }
    return 0.0;
}

void ProcessorSettings::Set(ControlId id, double value)
{
    // a choice takes the index nearest the value, within its labels
    const auto choice = [&] { return ByteOfValue(id, value); };
    switch (id) {
    case ControlId::MasterGain:
        masterGainDb = value;
        break;
    case ControlId::Bypass:
        bypass = static_cast<BypassMode>(choice());
        break;
    case ControlId::Attack:
        attack = value;
        break;
    case ControlId::Sustain:
        sustain = value;
        break;
    case ControlId::AttackShape:
        attackShape = value;
        break;
    case ControlId::SustainShape:
        sustainShape = value;
        break;
    case ControlId::Mix:
        mixPercent = value;
        break;
    case ControlId::Delta:
        delta = choice() == 1;
        break;
    case ControlId::FocusHp:
        focusHpHz = value;
        break;
    case ControlId::FocusLp:
        focusLpHz = value;
        break;
    case ControlId::Listen:
        listen = choice() == 1;
        break;
    case ControlId::StereoMode:
        stereoMode = static_cast<StereoMode>(choice());
        break;
    case ControlId::Lookahead:
        lookahead = choice() == 1;
        break;
    case ControlId::Ceiling:
        ceilingDb = value;
        break;
    case ControlId::Limiter:
        limiter = choice() == 1;
        break;
    }
}

Processor::Processor(int channelCount)
    : channels(channelCount == 2 ? 2 : 1), scratch{}, keyScratch{}, part{}, keyPart{}, input{},
      delayedOut{}, heard{}, heardOut{}, limitedDry{}, limitPart{}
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
    rate = static_cast<double>(std::lround(sampleRate));
    glideFrames = std::max(1, static_cast<int>(std::lround(rate * GlideSeconds)));
    shaper.InitProcessing(static_cast<std::int32_t>(rate));
    second.InitProcessing(static_cast<std::int32_t>(rate));
    ceiling.Prepare(rate, channels);
    Apply(true);
    Reset();
    return true;
}

void Processor::Reset()
{
    for (Shaper* s : {&shaper, &second}) {
        s->tailCounter = IdleTailCounter;
        s->ResetState();
        s->FinishGlides();
    }
    started = false;
    for (float(&channel)[InputCapacity] : input) std::fill(std::begin(channel), std::end(channel), 0.0f);
    for (float(&channel)[InputCapacity] : heard) std::fill(std::begin(channel), std::end(channel), 0.0f);
    inputWrite = 0;
    ceiling.Reset();
    draining = false;
    for (Biquad* b : {&highPass, &lowPass}) {
        for (int c = 0; c < 2; ++c) b->s1[c] = b->s2[c] = 0.0;
    }
}

void Processor::SetSettings(const ProcessorSettings& settings)
{
    pending = settings;
    dirty = true;
}

int Processor::Latency() const
{
    const ProcessorSettings s = pending.Settled();
    const int shaped = s.bypass == BypassMode::On || !s.lookahead ? 0 : shaper.delaySamples;
    return shaped + (s.limiter ? ceiling.LatencyWhenOn() : 0);
}

namespace {

// A second-order Butterworth section (Q = 1/sqrt 2, 12 dB per octave), by the bilinear
// transform; the frequency stays below the Nyquist limit, where the transform folds.
void Design(Processor::Biquad& b, double hz, double rate, bool highPass)
{
    const double w = 2.0 * 3.141592653589793 * std::min(hz, 0.45 * rate) / rate;
    const double cosw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * 0.7071067811865476);
    const double a0 = 1.0 + alpha;
    const double edge = highPass ? (1.0 + cosw) / 2.0 : (1.0 - cosw) / 2.0;
    b.b0 = edge / a0;
    b.b1 = (highPass ? -2.0 * edge : 2.0 * edge) / a0;
    b.b2 = edge / a0;
    b.a1 = -2.0 * cosw / a0;
    b.a2 = (1.0 - alpha) / a0;
}

// The focus filters over n interleaved frames from `from` to x (which may be the same): both sections (high-pass, then
// low-pass, each where it is on) for every channel in one loop, in the transposed direct
// form, so that the four recurrences run side by side rather than one after another.
template <int Channels, bool HighPass, bool LowPass>
void FilterFrames(Processor::Biquad& h, Processor::Biquad& l, const float* from, float* x, int n)
{
    double hs1[2], hs2[2], ls1[2], ls2[2];
    for (int c = 0; c < Channels; ++c) {
        hs1[c] = h.s1[c];
        hs2[c] = h.s2[c];
        ls1[c] = l.s1[c];
        ls2[c] = l.s2[c];
    }
    if constexpr (Channels == 2) {
        // both channels side by side in two double lanes, each the same operations
        using Double2 = double __attribute__((vector_size(16)));
        Double2 h1 = {hs1[0], hs1[1]}, h2 = {hs2[0], hs2[1]}, l1 = {ls1[0], ls1[1]}, l2 = {ls2[0], ls2[1]};
        for (int i = 0; i < n; ++i) {
            Double2 v = {from[2 * i], from[2 * i + 1]};
            if constexpr (HighPass) {
                const Double2 y = h.b0 * v + h1;
                h1 = h.b1 * v - h.a1 * y + h2;
                h2 = h.b2 * v - h.a2 * y;
                v = y;
            }
            if constexpr (LowPass) {
                const Double2 y = l.b0 * v + l1;
                l1 = l.b1 * v - l.a1 * y + l2;
                l2 = l.b2 * v - l.a2 * y;
                v = y;
            }
            x[2 * i] = static_cast<float>(v[0]);
            x[2 * i + 1] = static_cast<float>(v[1]);
        }
        for (int c = 0; c < 2; ++c) {
            hs1[c] = h1[c];
            hs2[c] = h2[c];
            ls1[c] = l1[c];
            ls2[c] = l2[c];
        }
    }
    for (int i = 0; i < (Channels == 2 ? 0 : n); ++i) {
        for (int c = 0; c < Channels; ++c) {
            double v = from[Channels * i + c];
            if constexpr (HighPass) {
                const double y = h.b0 * v + hs1[c];
                hs1[c] = h.b1 * v - h.a1 * y + hs2[c];
                hs2[c] = h.b2 * v - h.a2 * y;
                v = y;
            }
            if constexpr (LowPass) {
                const double y = l.b0 * v + ls1[c];
                ls1[c] = l.b1 * v - l.a1 * y + ls2[c];
                ls2[c] = l.b2 * v - l.a2 * y;
                v = y;
            }
            x[Channels * i + c] = static_cast<float>(v);
        }
    }
    // A filter left in silence would decay into the subnormals and stay there, slowly; one
    // that took a sample that is not finite would stay so: both start again from rest.
    const auto flush = [](double v) { return std::isfinite(v) && std::fabs(v) >= 1e-30 ? v : 0.0; };
    for (int c = 0; c < Channels; ++c) {
        h.s1[c] = flush(hs1[c]);
        h.s2[c] = flush(hs2[c]);
        l.s1[c] = flush(ls1[c]);
        l.s2[c] = flush(ls2[c]);
    }
}

template <int Channels>
void FilterChannels(Processor::Biquad& h, bool highPass, Processor::Biquad& l, bool lowPass, const float* from,
                    float* x, int n)
{
    if (highPass && lowPass) FilterFrames<Channels, true, true>(h, l, from, x, n);
    else if (highPass) FilterFrames<Channels, true, false>(h, l, from, x, n);
    else if (lowPass) FilterFrames<Channels, false, true>(h, l, from, x, n);
}

} // namespace

// Hands the shaper the values that moved (all of them when asked), as the host's
// parameter bytes do.
void Processor::Apply(bool all)
{
    if (!all && !dirty) return;
    const ProcessorSettings s = pending.Settled();
    // The shaping controls glide, unless asked not to, or nothing has been heard yet.
    const int frames = all || !s.glide || !started ? 0 : glideFrames;
    for (Shaper* t : {&shaper, &second}) {
        // a glide that may not go on ends at its target
        if (frames == 0) t->FinishGlides();
        if (all || s.masterGainDb != applied.masterGainDb) t->masterGain = MasterGainFactor(s.masterGainDb);
        if (all || s.bypass != applied.bypass) t->bypassMode = static_cast<std::int32_t>(s.bypass);
        if (all || s.attack != applied.attack) t->GlideAttackAmount(AttackExponent(s.attack), frames);
        if (all || s.sustain != applied.sustain) t->GlideSustainAmount(SustainExponent(s.sustain), frames);
        if (all || s.attackShape != applied.attackShape)
            t->GlideAttackSlowCutoff(AttackSlowCutoff(s.attackShape), frames);
        if (all || s.sustainShape != applied.sustainShape)
            t->GlideSustainSlowCutoff(SustainSlowCutoff(s.sustainShape), frames);
        t->delayMono.delay = t->delayStereo.delay = s.lookahead ? t->delaySamples : NoDelay;
    }
    // A shaper that does not run moves no glide on: its glides end at their targets now,
    // rather than resume long after.
    const bool bypassed = s.bypass == BypassMode::On;
    if (bypassed) shaper.FinishGlides();
    if (bypassed || channels == 1 || s.stereoMode == StereoMode::Linked) second.FinishGlides();
    delay = s.lookahead ? shaper.delaySamples : 0;
    // The two mono shapers stand for the channels of a stereo signal: the first records the
    // history the analyzer draws.
    shaper.monoHistory = channels == 2 && s.stereoMode != StereoMode::Linked;
    highPassOn = s.focusHpHz > Control(ControlId::FocusHp).minimum;
    lowPassOn = s.focusLpHz < Control(ControlId::FocusLp).maximum;
    if (highPassOn && (all || s.focusHpHz != applied.focusHpHz)) Design(highPass, s.focusHpHz, rate, true);
    if (lowPassOn && (all || s.focusLpHz != applied.focusLpHz)) Design(lowPass, s.focusLpHz, rate, false);
    // Turned on, the limiter starts from silence; a new ceiling holds from its latency on.
    if (all || s.ceilingDb != applied.ceilingDb) ceiling.SetCeilingDb(s.ceilingDb);
    ceiling.SetEnabled(s.limiter);
    limiting = s.limiter;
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

// Each of n stereo frames in place as the sum and the difference of its channels (left
// plus right, left less right), halved when Half: mid and side, and back.
template <bool Half>
void SumAndDifference(float* x, int n)
{
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const Float4 v = Load4(x + 2 * i);
        const Float4 swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2);
        const Float4 sum = v + swapped, difference = v - swapped;
        const Float4 both = __builtin_shufflevector(sum, difference, 0, 4, 2, 6);
        Store4(x + 2 * i, Half ? both * 0.5f : both);
    }
    for (; i < n; ++i) {
        const float l = x[2 * i], r = x[2 * i + 1];
        x[2 * i] = Half ? (l + r) * 0.5f : l + r;
        x[2 * i + 1] = Half ? (l - r) * 0.5f : l - r;
    }
}

// n stereo frames into one buffer per channel, as they are.
void Split(const float* from, float* l, float* r, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Float4 a = Load4(from + 2 * i), b = Load4(from + 2 * i + 4);
        Store4(l + i, __builtin_shufflevector(a, b, 0, 2, 4, 6));
        Store4(r + i, __builtin_shufflevector(a, b, 1, 3, 5, 7));
    }
    for (; i < n; ++i) {
        l[i] = from[2 * i];
        r[i] = from[2 * i + 1];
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
// wrap, and the frames it gives back, lined up with the chunk's output. No input (the
// tail) is silence.
void Processor::RecordInput(Source in, int offset, int frames)
{
    const int mask = InputCapacity - 1;
    for (int i = 0, at = inputWrite; i < frames;) {
        const int m = std::min(frames - i, InputCapacity - at);
        if (in.planar != nullptr) {
            for (int c = 0; c < channels; ++c) std::copy_n(in.planar[c] + offset + i, m, input[c] + at);
        } else if (in.interleaved != nullptr) {
            const float* from = in.interleaved + channels * (offset + i);
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < m; ++k) input[c][at + k] = from[channels * k + c];
        } else {
            for (int c = 0; c < channels; ++c) std::fill_n(input[c] + at, m, 0.0f);
        }
        i += m;
        at = (at + m) & mask;
    }
    for (int c = 0; c < channels; ++c) {
        for (int i = 0, at = (inputWrite - delay) & mask; i < frames;) {
            const int m = std::min(frames - i, InputCapacity - at);
            std::copy_n(input[c] + at, m, delayedOut[c] + i);
            i += m;
            at = (at + m) & mask;
        }
    }
    if (!limiting) return;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0, at = (inputWrite - delay - ceiling.Latency()) & mask; i < frames;) {
            const int m = std::min(frames - i, InputCapacity - at);
            std::copy_n(input[c] + at, m, limitedDry[c] + i);
            i += m;
            at = (at + m) & mask;
        }
    }
}

// What the detector hears in this chunk (keyScratch, interleaved) into its own ring, and
// back lined up with the output. Runs before RecordInput moves the write position on.
void Processor::RecordHeard(int frames)
{
    const int mask = InputCapacity - 1;
    for (int i = 0, at = inputWrite; i < frames;) {
        const int m = std::min(frames - i, InputCapacity - at);
        if (channels == 2) Split(keyScratch + 2 * i, heard[0] + at, heard[1] + at, m);
        else std::copy_n(keyScratch + i, m, heard[0] + at);
        i += m;
        at = (at + m) & mask;
    }
    for (int c = 0; c < channels; ++c) {
        for (int i = 0, at = (inputWrite - delay) & mask; i < frames;) {
            const int m = std::min(frames - i, InputCapacity - at);
            std::copy_n(heard[c] + at, m, heardOut[c] + i);
            i += m;
            at = (at + m) & mask;
        }
    }
}

// The chunk in scratch through the shaper (Linked, and mono), or through one mono shaper
// per channel or for the mid and the side; key as the shaper takes it (or null).
bool Processor::Shape(int n, bool tail, const float* key)
{
    const int mode = tail ? ModeTail : ModeProcess;
    const StereoMode stereo = channels == 2 ? applied.stereoMode : StereoMode::Linked;
    if (stereo == StereoMode::Linked || applied.bypass == BypassMode::On) {
        return channels == 2 ? shaper.ProcessStereo(scratch, n, mode, key) : shaper.ProcessMono(scratch, n, mode, key);
    }
    const bool midSide = stereo == StereoMode::MidSide;
    const bool leftUnshaped = applied.bypass == BypassMode::LeftRight;
    const double gain = shaper.masterGain;
    if (!tail) {
        // Both mono shapers in one pass over the frames as they are (mid and side in place of
        // left and right): half the sum and half the difference, decoded as their sum and
        // difference.
        if (midSide) {
            SumAndDifference<true>(scratch, n);
            // keyScratch is the only key that reaches here, and Listen has recorded it already
            if (key != nullptr) SumAndDifference<true>(keyScratch, n);
        }
        shaper.ProcessMonoPair(second, scratch, n, key);
        if (midSide) SumAndDifference<false>(scratch, n);
        // Left/Right leaves the left channel unshaped, as the stereo shaper does.
        for (int i = 0; i < (leftUnshaped ? n : 0); ++i)
            scratch[2 * i] = static_cast<float>(static_cast<double>(delayedOut[0][i] * ToShaperScale) * gain);
        return true;
    }
    // The tail: each shaper on its own, as either may have gone quiet.
    const auto split = [&](const float* from, float(&to)[2][ChunkFrames]) {
        for (int i = 0; i < n; ++i) {
            const float l = from[2 * i], r = from[2 * i + 1];
            to[0][i] = midSide ? (l + r) * 0.5f : l;
            to[1][i] = midSide ? (l - r) * 0.5f : r;
        }
    };
    if (key != nullptr) split(key, keyPart);
    const float* keys[2] = {key != nullptr ? keyPart[0] : nullptr, key != nullptr ? keyPart[1] : nullptr};
    const bool first = shaper.ProcessMono(part[0], n, mode, keys[0]);
    const bool other = second.ProcessMono(part[1], n, mode, keys[1]);
    if (!first && !other) return false;
    if (!first) std::fill_n(part[0], n, 0.0f);
    if (!other) std::fill_n(part[1], n, 0.0f);
    for (int i = 0; i < n; ++i) {
        const float a = part[0][i], b = part[1][i];
        scratch[2 * i] = midSide ? a + b : a;
        scratch[2 * i + 1] = midSide ? a - b : b;
        // Left/Right leaves the left channel unshaped, as the stereo shaper does.
        if (leftUnshaped)
            scratch[2 * i] = static_cast<float>(static_cast<double>(delayedOut[0][i] * ToShaperScale) * gain);
    }
    return true;
}

namespace {

// Two doubles (GCC's and Clang's vector extension, SSE2's __m128d): each lane the scalar
// IEEE operation.
using Double2 = double __attribute__((vector_size(16)));

// A sample rounded to float and back: how the input at the master gain is taken.
inline double RoundToFloat(double v)
{
    return static_cast<float>(v);
}

#if defined(__SSE2__)
inline Double2 RoundToFloat(Double2 v)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}
#endif

// Every channel's output: each sample from the shaped one (interleaved, on the shaper's
// scale) and the input lined up with it, by `make`, in double: over single doubles or, with
// SSE2, two at a time (the same operations lane by lane, so the same bits); one pass over
// the frames for all the channels.
template <int Channels, class Make>
void Frames(const float* shaped, const float (&dry)[2][Processor::ChunkFrames], float* const* planar,
            float* interleaved, int offset, int n, Make make)
{
    int i = 0;
#if defined(__SSE2__)
    if constexpr (Channels == 2) {
        const __m128 scale = _mm_set1_ps(FromShaperScale);
        // four frames: two vectors of two frames each, left and right alternating
        const auto two = [&](__m128 y, __m128 x) {
            const __m128d lo = make(_mm_cvtps_pd(y), _mm_cvtps_pd(x));
            const __m128d hi = make(_mm_cvtps_pd(_mm_movehl_ps(y, y)), _mm_cvtps_pd(_mm_movehl_ps(x, x)));
            return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        };
        for (; i + 4 <= n; i += 4) {
            const __m128 l = _mm_loadu_ps(dry[0] + i), r = _mm_loadu_ps(dry[1] + i);
            const __m128 v0 = two(_mm_mul_ps(_mm_loadu_ps(shaped + 2 * i), scale), _mm_unpacklo_ps(l, r));
            const __m128 v1 = two(_mm_mul_ps(_mm_loadu_ps(shaped + 2 * i + 4), scale), _mm_unpackhi_ps(l, r));
            if (interleaved != nullptr) {
                _mm_storeu_ps(interleaved + 2 * (offset + i), v0);
                _mm_storeu_ps(interleaved + 2 * (offset + i) + 4, v1);
            } else {
                _mm_storeu_ps(planar[0] + offset + i, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
                _mm_storeu_ps(planar[1] + offset + i, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
            }
        }
    }
#endif
    if (interleaved != nullptr) {
        float* out = interleaved + Channels * offset;
        for (int k = Channels * i; k < Channels * n; ++k)
            out[k] = static_cast<float>(make(static_cast<double>(shaped[k] * FromShaperScale),
                                             static_cast<double>(dry[k % Channels][k / Channels])));
        return;
    }
    for (; i < n; ++i)
        for (int c = 0; c < Channels; ++c)
            planar[c][offset + i] = static_cast<float>(
                make(static_cast<double>(shaped[Channels * i + c] * FromShaperScale), static_cast<double>(dry[c][i])));
}

template <int Channels, bool Delta>
void MixFrames(const float* shaped, const float (&dry)[2][Processor::ChunkFrames], float* const* planar,
               float* interleaved, int offset, int n, double wet, double gain)
{
    const double dryPart = 1.0 - wet;
    if (wet == 1.0 && !Delta) {
        Scatter(shaped, Channels, planar, interleaved, offset, n);
    } else if (wet == 1.0) {
        // less the input at the master gain, as the shaper leaves an unshaped channel
        Frames<Channels>(shaped, dry, planar, interleaved, offset, n,
                         [gain](auto y, auto x) { return y - RoundToFloat(x * gain); });
    } else if (wet == 0.0) {
        Frames<Channels>(shaped, dry, planar, interleaved, offset, n,
                         [gain](auto, auto x) { return Delta ? decltype(x){} : RoundToFloat(x * gain); });
    } else {
        Frames<Channels>(shaped, dry, planar, interleaved, offset, n, [gain, wet, dryPart](auto y, auto x) {
            const auto d = RoundToFloat(x * gain);
            const auto v = y * wet + d * dryPart;
            return Delta ? v - d : v;
        });
    }
}

} // namespace

// The chunk's output from the shaped frames in scratch, with mix, delta and listen.
void Processor::Output(float* const* planarOut, float* interleavedOut, int offset, int n) const
{
    if (applied.listen) {
        // what the detector heard, on the shaper's scale, back at full scale
        if (interleavedOut == nullptr) {
            for (int c = 0; c < channels; ++c) Scale(heardOut[c], planarOut[c] + offset, n, FromShaperScale);
        } else if (channels == 2) {
            Interleave(heardOut[0], heardOut[1], interleavedOut + 2 * offset, n, FromShaperScale);
        } else {
            Scale(heardOut[0], interleavedOut + offset, n, FromShaperScale);
        }
        return;
    }
    const double wet = applied.mixPercent / 100.0;
    const auto mix = channels == 2 ? (applied.delta ? MixFrames<2, true> : MixFrames<2, false>)
                                   : (applied.delta ? MixFrames<1, true> : MixFrames<1, false>);
    mix(scratch, delayedOut, planarOut, interleavedOut, offset, n, wet, shaper.masterGain);
}

// True when nothing but the machine's own work is asked for: then the chunk goes the
// machine's way (the look-ahead off included, which only shortens the delays).
bool Processor::Plain(bool keyed) const
{
    return !keyed && applied.mixPercent == 100.0 && !applied.delta && !applied.listen && !highPassOn && !lowPassOn &&
           (channels == 1 || applied.stereoMode == StereoMode::Linked || applied.bypass == BypassMode::On);
}

bool Processor::Chunk(Source in, Source key, float* const* planarOut, float* interleavedOut, int offset, int n,
                      bool tail)
{
    const bool keyed = key.planar != nullptr || key.interleaved != nullptr;
    // Every input frame is read before any output is written, for callers that process in
    // place.
    if (!tail) Gather(in.planar, in.interleaved, channels, offset, scratch, n);
    if (!tail) draining = false;
    if (Plain(keyed)) {
        RecordInput(in, offset, n);
        inputWrite = (inputWrite + n) & (InputCapacity - 1);
        const bool more = Shape(n, tail, nullptr);
        if (!more) {
            if (tail && !Drain(n)) return false;
            std::fill_n(scratch, channels * n, 0.0f);
        }
        Scatter(scratch, channels, planarOut, interleavedOut, offset, n);
        if (limiting) Limit(planarOut, interleavedOut, offset, n);
        return true;
    }
    const bool filtered = highPassOn || lowPassOn;
    // What the detector hears: the key or the input, through the focus filters.
    if (keyed && !tail) Gather(key.planar, key.interleaved, channels, offset, keyScratch, n);
    else if (tail) std::fill_n(keyScratch, channels * n, 0.0f);
    else if (!filtered && applied.listen) std::copy_n(scratch, channels * n, keyScratch);
    // the input itself goes through the filters on its way to keyScratch
    const float* heardFrom = keyed || tail ? keyScratch : scratch;
    if (channels == 2) FilterChannels<2>(highPass, highPassOn, lowPass, lowPassOn, heardFrom, keyScratch, n);
    else FilterChannels<1>(highPass, highPassOn, lowPass, lowPassOn, heardFrom, keyScratch, n);
    if (applied.listen) RecordHeard(n);
    RecordInput(in, offset, n);
    inputWrite = (inputWrite + n) & (InputCapacity - 1);
    const bool more = Shape(n, tail, keyed || filtered ? keyScratch : nullptr);
    if (!more) {
        if (tail && !Drain(n)) return false;
        std::fill_n(scratch, channels * n, 0.0f);
    }
    Output(planarOut, interleavedOut, offset, n);
    if (limiting) Limit(planarOut, interleavedOut, offset, n);
    return true;
}

// A tail chunk after the detector went quiet: true while the limiter's delay still holds
// sound, which n more frames of silence push out.
bool Processor::Drain(int n)
{
    if (!limiting) return false;
    if (!draining) {
        draining = true;
        drainLeft = ceiling.Latency();
    }
    if (drainLeft <= 0) return false;
    drainLeft -= n;
    return true;
}

// The limiter on the chunk's output, in place; an interleaved output's channels apart.
void Processor::Limit(float* const* planarOut, float* interleavedOut, int offset, int n)
{
    if (interleavedOut == nullptr) {
        float* io[2] = {planarOut[0] + offset, channels == 2 ? planarOut[1] + offset : nullptr};
        ceiling.Process(io, n);
        return;
    }
    float* frames = interleavedOut + channels * offset;
    if (channels == 2) Split(frames, limitPart[0], limitPart[1], n);
    else std::copy_n(frames, n, limitPart[0]);
    float* io[2] = {limitPart[0], limitPart[1]};
    ceiling.Process(io, n);
    if (channels == 2) Interleave(limitPart[0], limitPart[1], frames, n, 1.0f);
    else std::copy_n(limitPart[0], n, frames);
}

void Processor::Run(Source in, Source key, float* const* planarOut, float* interleavedOut, int frames)
{
    Apply(false);
    started = started || frames > 0;
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, ChunkFrames);
        Chunk(in, key, planarOut, interleavedOut, done, n, false);
        done += n;
    }
}

bool Processor::RunTail(float* const* planarOut, float* interleavedOut, int frames)
{
    Apply(false);
    started = started || frames > 0;
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, ChunkFrames);
        if (!Chunk(Source{nullptr, nullptr}, Source{nullptr, nullptr}, planarOut, interleavedOut, done, n, true)) {
            // quiet in the middle of a call: the rest of it is silence
            if (done == 0) return false;
            for (int c = 0; c < channels; ++c) {
                for (int i = done; i < frames; ++i) {
                    if (interleavedOut != nullptr) interleavedOut[channels * i + c] = 0.0f;
                    else planarOut[c][i] = 0.0f;
                }
            }
            return true;
        }
        done += n;
    }
    return true;
}

void Processor::Process(const float* const* in, float* const* out, int frames, const float* const* key)
{
    Run(Source{in, nullptr}, Source{key, nullptr}, out, nullptr, std::max(frames, 0));
}

void Processor::ProcessInterleaved(const float* in, float* out, int frames, const float* key)
{
    Run(Source{nullptr, in}, Source{nullptr, key}, nullptr, out, std::max(frames, 0));
}

bool Processor::ProcessTail(float* const* out, int frames)
{
    return RunTail(out, nullptr, std::max(frames, 0));
}

bool Processor::ProcessTailInterleaved(float* out, int frames)
{
    return RunTail(nullptr, out, std::max(frames, 0));
}
