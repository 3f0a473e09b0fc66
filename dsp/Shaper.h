#pragma once

#include <cstdint>

#include "analyzer/AnalyzerHistory.h"
#include "dsp/DelayLine.h"
#include "dsp/DetectorTuning.h"
#include "dsp/GainLaw.h"
#include "dsp/HighPassFilter.h"
#include "dsp/HilbertTransformer.h"
#include "dsp/OnePoleSmoother.h"
#include "dsp/PeakFollower.h"

// Tail counter value after a reset: above any lookahead, so a tail call on a shaper at
// rest ends at once.
inline constexpr std::int32_t IdleTailCounter = 32768;

// The transient shaper itself, knowing no host: the amounts, the detector's blocks, both
// lookahead delays, the tail and the analyzer history the stereo path records into.
// Processing, the sample-rate setup and amount changes must not overlap one another.
struct Shaper {
    Shaper();
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;

    // The sample rates the detector and the delay lines can hold: the lookahead
    // fs * 145 / 44100 must be at least one sample and fit the delay buffers.
    static constexpr std::int32_t LowestSampleRate = 305;
    static constexpr std::int32_t HighestSampleRate = 623178;
    static bool IsSupportedSampleRate(std::int32_t samplesPerSecond);

    // Derives every coefficient and the lookahead from the rate and clears the running
    // state. A rate outside the supported range is refused: the shaper keeps the rate it
    // had (44100 on a new one).
    void InitProcessing(std::int32_t samplesPerSecond);
    // Clears the running state of every block; coefficients and positions stay.
    void ResetState();
    // The slow smoothers' cutoffs, in Hz, as the shape parameters set them; the
    // smoother's state goes on from where it is.
    void SetAttackSlowCutoff(double cutoff);
    void SetSustainSlowCutoff(double cutoff);
    // The processor's glides (the machine sets everything at once): an amount moves to its
    // target frame by frame, a slow cutoff piece by piece by equal ratios (as the shapes'
    // law spaces them), over `frames` frames from where it is now; 0 frames: at once.
    void GlideAttackAmount(double target, int frames);
    void GlideSustainAmount(double target, int frames);
    void GlideAttackSlowCutoff(double target, int frames);
    void GlideSustainSlowCutoff(double target, int frames);
    // Every glide at its target now.
    void FinishGlides();
    bool Gliding() const;
    // Around each piece while Gliding() (Paths.cpp hands the kernels one piece at a time):
    // the cutoffs for the piece, then the amounts and the cutoffs moved past it.
    void StartGlidePiece(int frames);
    void EndGlidePiece(int frames);

    // count samples (mono) or interleaved frames (stereo), in place; mode as the host's
    // mixer passes it. True when the buffer holds output. The detector hears key when it is
    // given (as many samples or frames), else the samples themselves.
    bool ProcessMono(float* samples, int count, int mode, const float* key = nullptr);
    bool ProcessStereo(float* samples, int count, int mode, const float* key = nullptr);
    // The buffer carries no input here; it receives the lookahead's remainder until the
    // detector has gone quiet.
    bool ProcessMonoTail(float* samples, int count);
    // count interleaved stereo frames in place (mode: processing) through this shaper for
    // the left channel and `right` for the right, each as ProcessMono over its channel
    // alone would; the detectors hear key's channels when it is given. In one pass over
    // both, faster than the two calls.
    void ProcessMonoPair(Shaper& right, float* samples, int count, const float* key = nullptr);
    bool ProcessStereoTail(float* samples, int count);

    double masterGain = 1.0;
    std::int32_t bypassMode = 0;
    double attackAmount = 0.0;
    double sustainAmount = 0.0;
    DetectorTuning tuning;
    std::int32_t delaySamples = 0;
    PeakFollower followers[4];
    HilbertTransformer hilbert[2];
    OnePoleSmoother smoothers[4];
    HighPassFilter highPass[2];
    DelayLine delayMono;
    StereoDelayLine delayStereo;
    std::int32_t tailCounter = IdleTailCounter;
    AnalyzerHistory analyzer;
    // The mono path records into the history too (the stereo path always does): for a
    // mono shaper that stands for a channel of a stereo signal.
    bool monoHistory = false;
    // The glides under way (Glide...): the amounts', which the kernels read, and the slow
    // cutoffs', each reached at the piece that holds its last frame.
    AmountGlide attackGlide;
    AmountGlide sustainGlide;
    struct CutoffGlide {
        double target = 0.0;
        std::int32_t frames = 0;
    };
    CutoffGlide attackCutoffGlide;
    CutoffGlide sustainCutoffGlide;
};
