#pragma once

// Quenvar for native code: the one way the LV2 plug-ins, the renderer, the benchmarks and
// the fuzzers run the shaper. It takes float buffers at full scale 1.0, planar or
// interleaved, of any length, and settings as values in the controls' own units; it
// gives the same bits as the Windows host's machine given the same values as bytes and
// the same buffers.
//
// Prepare, Reset, the setters and the processing calls run on one thread (a host's audio
// thread) and must not overlap; the analyzer history may be read on another as its ring
// allows.

#include <cstdint>

#include "analyzer/AnalyzerHistory.h"
#include "dsp/Shaper.h"
#include "params/Parameters.h"
#include "processor/TruePeakCeiling.h"

struct ProcessorSettings {
    double masterGainDb = Control(ControlId::MasterGain).defaultValue;
    BypassMode bypass = BypassMode::Off;
    double attack = Control(ControlId::Attack).defaultValue;
    double sustain = Control(ControlId::Sustain).defaultValue;
    double attackShape = Control(ControlId::AttackShape).defaultValue;
    double sustainShape = Control(ControlId::SustainShape).defaultValue;
    // The processor's own controls; each leaves the output as the machine's at its default.
    double mixPercent = Control(ControlId::Mix).defaultValue;
    bool delta = false;
    double focusHpHz = Control(ControlId::FocusHp).defaultValue;
    double focusLpHz = Control(ControlId::FocusLp).defaultValue;
    bool listen = false;
    StereoMode stereoMode = StereoMode::Linked;
    bool lookahead = true;
    // The attack, the sustain and the shapes glide to a new value over GlideSeconds; off,
    // they apply at once, as the machine applies new bytes (for comparisons with it).
    bool glide = true;
    // The true-peak limiter on the output, and its ceiling in dBTP.
    bool limiter = false;
    double ceilingDb = Control(ControlId::Ceiling).defaultValue;

    // Every value within its control's range (NaN becomes the default) and on its grid,
    // but for the controls that glide (GlidesInProcessor), as the processor applies them.
    ProcessorSettings Settled() const;
    // One control's value in the table's units (a choice by its index), and setting it
    // from one, for faces that go through the table row by row.
    double Value(ControlId id) const;
    void Set(ControlId id, double value);
    bool operator==(const ProcessorSettings&) const = default;
};

class Processor {
public:
    // One or two channels, for the processor's whole life.
    explicit Processor(int channelCount);
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    static bool IsSupportedSampleRate(double sampleRate);
    static constexpr std::int32_t LowestSampleRate = Shaper::LowestSampleRate;
    static constexpr std::int32_t HighestSampleRate = Shaper::HighestSampleRate;

    // Derives everything from the rate (rounded to whole Hz) and starts from silence with
    // the settings given so far; false, and nothing changed, for a rate it cannot run at.
    // A new processor runs at 44100 Hz.
    bool Prepare(double sampleRate);
    // Back to silence: the detector, the look-ahead and the tail; settings stay.
    void Reset();

    // Takes effect at the start of the next processing call, a piece boundary, as the
    // host's new values take effect at its next buffer. The attack, the sustain and the
    // shapes then glide there (unless settings.glide is off): the amounts frame by frame,
    // the shapes' cutoffs piece by piece, from where they are. Before the first call since
    // Prepare or Reset nothing has been heard to glide from, and every value applies at once.
    void SetSettings(const ProcessorSettings& settings);
    static constexpr double GlideSeconds = 0.02;
    const ProcessorSettings& Settings() const { return pending; }

    int Channels() const { return channels; }
    // Frames by which the output trails the input: the look-ahead, or none while Bypass is
    // On (then the input passes through as it came) or the look-ahead is off; plus the
    // limiter's while it is on.
    int Latency() const;
    // The longest latency any rate gives, for hosts that want a bound.
    static constexpr int LongestLatency = DelayCapacity + TruePeakCeiling::LongestLatency;
    // The limiter's gain reduction on the last frame, in dB (0 or more, 0 while it is off):
    // for a meter, on any thread.
    float CeilingReductionDb() const { return ceiling.GainReductionDb(); }
    // The limiter's latency once on, whether on yet or not.
    int CeilingLatency() const { return ceiling.LatencyWhenOn(); }
    // The look-ahead in frames, bypassed or not.
    int Lookahead() const { return shaper.delaySamples; }

    // frames frames from in to out (in and out may be the same buffers). Planar: one
    // buffer per channel. Interleaved: left and right alternate (a mono buffer is both).
    // With a key, the detector hears the key's frames (laid out as the input, as many)
    // instead of the input; a null key is the input itself.
    void Process(const float* const* in, float* const* out, int frames, const float* const* key = nullptr);
    void ProcessInterleaved(const float* in, float* out, int frames, const float* key = nullptr);
    // After the input has ended: the look-ahead's remainder and the decay after it, frames
    // at a time; false (and out untouched) once the detector has gone quiet.
    bool ProcessTail(float* const* out, int frames);
    bool ProcessTailInterleaved(float* out, int frames);

    // The input of the last chunk processed, delayed by the latency so that it lines up
    // with that chunk's output: the last call's final frames, at most ChunkFrames of them.
    // What a bypass crossfades to, and what the gain applied is measured against.
    static constexpr int ChunkFrames = 1024;
    const float* DelayedInput(int channel) const { return limiting ? limitedDry[channel] : delayedOut[channel]; }

    // The stereo detector's history, as the analyzer draws it (Unlinked: the left
    // channel's detector; Mid/Side: the mid's), and the analyzer's view switches (the key
    // toggles), which the processor only keeps.
    const AnalyzerHistory& History() const { return shaper.analyzer; }
    int AnalyzerFlags() const { return analyzerFlags; }
    void SetAnalyzerFlags(int flags) { analyzerFlags = flags; }

    // The shaper itself, for tests that compare its running state.
    const Shaper& Core() const { return shaper; }

    // A biquad on what the detector hears (the focus filters), in double: its coefficients
    // and the two states of its transposed direct form for each channel.
    struct Biquad {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1[2] = {}, s2[2] = {};
    };

private:
    // Where a call's frames come from: planar or interleaved buffers, or none (the tail).
    struct Source {
        const float* const* planar;
        const float* interleaved;
    };

    void Apply(bool all);
    void Run(Source in, Source key, float* const* planarOut, float* interleavedOut, int frames);
    bool RunTail(float* const* planarOut, float* interleavedOut, int frames);
    // One chunk of n frames at offset through the shaper (or the two mono shapers), with
    // everything the extras add; false when a tail chunk found the detector quiet.
    bool Chunk(Source in, Source key, float* const* planarOut, float* interleavedOut, int offset, int n, bool tail);
    void RecordInput(Source in, int offset, int frames);
    void RecordHeard(int frames);
    bool Shape(int n, bool tail, const float* key);
    void Output(float* const* planarOut, float* interleavedOut, int offset, int n) const;
    void Limit(float* const* planarOut, float* interleavedOut, int offset, int n);
    bool Drain(int n);
    bool Plain(bool keyed) const;

    int channels;
    Shaper shaper;
    // The right channel's (Unlinked) or the side's (Mid/Side) shaper, mono both; shaper then
    // takes the left or the mid.
    Shaper second;
    double rate = 44100.0;
    ProcessorSettings pending;
    ProcessorSettings applied;
    bool dirty = true;
    // Whether a processing call has run since Prepare or Reset (then a change glides).
    bool started = false;
    int glideFrames = 882;
    int analyzerFlags = 3;

    // A chunk on the shaper's sample scale, interleaved as its stereo path takes it.
    float scratch[2 * ChunkFrames];
    // What the detector hears (a key, filtered or not), on the same scale and layout.
    float keyScratch[2 * ChunkFrames];
    // Each channel apart, for the tails of the two mono shapers, which each end on their own.
    float part[2][ChunkFrames];
    float keyPart[2][ChunkFrames];
    Biquad highPass;
    Biquad lowPass;
    bool highPassOn = false;
    bool lowPassOn = false;
    // The look-ahead in frames as applied (0 when off).
    int delay = 0;
    // The input waits here for the look-ahead and the limiter: it holds the longest latency
    // plus one chunk, since a chunk is written before its delayed frames are read.
    static constexpr int InputCapacity = 4096;
    static_assert(InputCapacity >= LongestLatency + ChunkFrames);
    static_assert((InputCapacity & (InputCapacity - 1)) == 0);
    float input[2][InputCapacity];
    int inputWrite = 0;
    float delayedOut[2][ChunkFrames];
    // What the detector heard, for Listen: a ring beside the input's, and its frames lined
    // up with the output (on the shaper's scale).
    float heard[2][InputCapacity];
    float heardOut[2][ChunkFrames];

    // The limiter on the output at full scale, after everything else; while it is on, the
    // input lined up with its output (delayed by both latencies), and each channel of an
    // interleaved output apart for it. A tail runs on until its delay has drained.
    TruePeakCeiling ceiling;
    bool limiting = false;
    float limitedDry[2][ChunkFrames];
    float limitPart[2][ChunkFrames];
    bool draining = false;
    int drainLeft = 0;
};
