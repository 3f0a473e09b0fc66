#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// Loudness after ITU-R BS.1770 / EBU R 128, measured by libebur128: integrated loudness
// (LUFS), loudness range (LU) and true peak (dBTP). NaN where a figure is undefined: a
// stretch too short or too quiet to pass the gates, or shorter than the range's 3 s.
struct LoudnessFigures {
    double lufs = std::numeric_limits<double>::quiet_NaN();
    double rangeLu = std::numeric_limits<double>::quiet_NaN();
    double truePeakDb = std::numeric_limits<double>::quiet_NaN();
};

class LoudnessMeter {
public:
    // libebur128 keeps a number per 100 ms block (about 0.6 MB for an hour), which its
    // histograms would spare at the price of 0.1 LU steps.
    // Without truePeak it measures no true peak, which costs the most (4x oversampling).
    LoudnessMeter(int channels, int sampleRate, bool truePeak = true);
    ~LoudnessMeter();
    LoudnessMeter(LoudnessMeter&&) noexcept;
    LoudnessMeter& operator=(LoudnessMeter&&) noexcept;
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // One frame, or count interleaved frames, at full scale 1.0.
    void Add(const float* frame);
    void Add(const float* frames, std::size_t count);
    LoudnessFigures Figures();
    // The true peak (dBTP) of the frames since the last call, so that one meter can give a
    // stretch's true peak within a longer whole.
    double TruePeakSinceLastAsked();

private:
    void Flush();
    void Measure(const float* samples, std::size_t count);
    void Release();

    struct State; // libebur128's, whose type has no name to declare
    State* state = nullptr;
    int channels;
    int sampleRate;
    std::int64_t frames = 0;
    bool truePeak;
    double peakSinceAsked = 0;
    std::vector<float> pending; // frames gathered one by one, handed on in stretches
};
