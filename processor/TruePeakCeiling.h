#pragma once

// A look-ahead limiter that keeps the output's true peak (the peak of the signal between
// its samples, 4x oversampled) at or under a ceiling, on one or two channels with one gain
// for both.
//
// How a caller uses it: Prepare it with the processor's rate and channels, and run it on
// the processor's output (after the shaper and the mix), in place, before the output is
// converted to anything else. Its Latency() adds to the processor's: a host's reported
// latency is the sum of both. Turning it on or off changes the latency, and turning it on
// starts it from silence; a new ceiling takes effect on the frames that enter from then
// on, so it holds on the output after Latency() frames. Off, the signal passes untouched
// with no delay.
//
// The gain: each frame's need (the ceiling over the true peak of the input around it, at
// most 1) is held at its minimum over a window that reaches the look-ahead ahead, the
// interpolator's span either side and a hold behind; it recovers after that with a
// one-pole release, and a moving average over the look-ahead ramps it down before a peak.
// The average of values each at or under the need is at or under it, so the gain is down
// at every frame whose samples make a peak. A final check interpolates the output itself
// and lowers the frames still waiting where the estimate from the input fell short.
//
// Prepare, Reset, the setters and Process run on one thread (the audio thread) and must
// not overlap; Process neither allocates nor locks. GainReductionDb may be read on any
// thread.

#include <atomic>
#include <cstdint>

class TruePeakCeiling {
public:
    TruePeakCeiling()
    {
        Derive();
        Reset();
    }
    TruePeakCeiling(const TruePeakCeiling&) = delete;
    TruePeakCeiling& operator=(const TruePeakCeiling&) = delete;

    // One or two channels at any rate the processor runs at; false, and nothing changed,
    // otherwise. A new ceiling runs at 44100 Hz in stereo, off, at -1 dBTP.
    bool Prepare(double sampleRate, int channelCount);
    // Back to silence: the delay, the detector and the gain; the settings stay.
    void Reset();

    void SetEnabled(bool on);
    bool Enabled() const { return enabled; }
    // The ceiling in dB of true peak against full scale 1.0, from LowestCeilingDb to 0; a
    // value outside is clamped, NaN leaves the ceiling as it was.
    void SetCeilingDb(double db);
    double CeilingDb() const { return ceilingDb; }
    static constexpr double LowestCeilingDb = -96.0;

    // Frames by which the output trails the input: the same at every ceiling once on, 0 off.
    int Latency() const { return enabled ? latency : 0; }
    // The latency once on, whether on yet or not: what a caller reports ahead of the switch.
    int LatencyWhenOn() const { return latency; }

    // frames frames of each channel's buffer, in place; any count, 0 included. Samples that
    // are not finite pass through the gain as they came, and the detector hears them as 0.
    void Process(float* const* io, int frames);

    // The gain reduction on the last frame processed, in dB (0 or more): for a meter.
    float GainReductionDb() const { return reductionDb.load(std::memory_order_relaxed); }

    // The interpolators: two windowed sincs, of 24 and of 12 frames, for the three points
    // between two frames (a quarter, a half and three quarters on); the estimate is the
    // larger, since meters of different lengths read content near the top of the band
    // differently. They read frames k-11 to k+12 (the short one k-5 to k+6) for the points
    // after k, each point a lane of its own.
    static constexpr int Span = 24;
    static constexpr int SpanBefore = 11;
    static constexpr int SpanAfter = Span - SpanBefore - 1;
    static constexpr int Lanes = 6;
    // The detector's input and the output check sit in rings of this many frames.
    static constexpr int SpanCapacity = 32;

private:
    void Derive();

    // The look-ahead: the moving average's length, 1 ms; the hold behind a peak, 10 ms;
    // the release's time constant, 60 ms.
    static constexpr double LookaheadSeconds = 0.001;
    static constexpr double HoldSeconds = 0.010;
    static constexpr double ReleaseSeconds = 0.060;
    static constexpr double ReleaseAim = 1.00115; // 0.01 dB
    // The detector aims this far under the ceiling (0.1 dB), for the difference between
    // its estimate from the input and other meters of the output.
    static constexpr double Margin = 0.9885530946569389;

    static constexpr int HighestRate = 623178;
    static constexpr int LongestAverage = static_cast<int>(LookaheadSeconds * HighestRate) + 1;
    static constexpr int LongestWindow = LongestAverage + static_cast<int>(HoldSeconds * HighestRate) + Span + 2;
    // Rings of powers of two, for masks: the delay holds the latency, the detector's input
    // and the output check the interpolator's span.
    static constexpr int DelayCapacity = 1024;
    static constexpr int AverageCapacity = 1024;
    static constexpr int WindowCapacity = 8192;
    static_assert(LongestAverage + 2 * Span <= DelayCapacity && LongestAverage <= AverageCapacity);
    static_assert(LongestWindow <= WindowCapacity && Span <= SpanCapacity);

public:
    // The longest latency any rate gives, for callers that size their delays by it.
    static constexpr int LongestLatency = SpanAfter + LongestAverage - 1 + SpanBefore + SpanAfter;

private:
    int channels = 2;
    double rate = 44100.0;
    bool enabled = false;
    double ceilingDb = -1.0;
    double ceiling = 0.0; // linear
    double target = 0.0;  // what the detector aims at: the ceiling times the margin
    double weights[Span][Lanes];
    double pointBound = 1.0; // no point exceeds the span's largest sample times this
    double quietLevel = 0.0; // samples under this leave every point under the target

    int average = 1; // the moving average's length in frames
    int window = 1;  // the minimum's window in frames
    int latency = 0; // frames from the input to the output
    double releaseStep = 0.0;

    // The frames since Reset, wrapping; every ring index is this under a mask.
    std::uint32_t frame = 0;
    float delay[2][DelayCapacity];
    // What the detector hears: the input with anything not finite as 0.
    float heard[2][SpanCapacity];
    // The sliding minimum of the need: frames and values, oldest first, values rising.
    std::uint32_t minFrames[WindowCapacity];
    double minValues[WindowCapacity];
    std::uint32_t minHead = 0, minTail = 0;
    // Frames since one was over quietLevel, and since the output check last lowered frames
    // (up to Span; from -latency after a new ceiling, whose frames on their way were judged
    // against the old one).
    int quietAge = 0;
    int checkAge = 0;
    double released = 1.0;
    // The moving average in exact integer steps of 2^-40, so that its sum never drifts.
    static constexpr double Unit = 1099511627776.0; // 2^40
    std::int64_t steps[AverageCapacity];
    std::int64_t stepSum = 0;
    int stepAt = 0; // the oldest of the average's frames
    // The output waits here for the final check, which needs the frames after each point.
    double checked[2][SpanCapacity];
    double gains[SpanCapacity]; // each of those frames' gain
    std::atomic<float> reductionDb{0.0f};
    static_assert(std::atomic<float>::is_always_lock_free);
};
