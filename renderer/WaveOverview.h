#pragma once

#include <cstdint>
#include <vector>

// What the plot shows, gathered while the audio streams past in a fixed number of bins:
// per bin the lowest and highest input and output sample (as fractions of full scale)
// and the lowest and highest gain, output over input, where the input is not silent.
// When the stream outgrows the bins, neighbours merge and each bin spans twice the frames.
struct OverviewBin {
    float inLow = 0, inHigh = 0, outLow = 0, outHigh = 0;
    double gainLow = 0, gainHigh = 0;
    bool hasGain = false;
};

class WaveOverview {
public:
    // expectedFrames picks the first bin width; any length is taken.
    WaveOverview(int binCount, std::int64_t expectedFrames, int sampleRate);

    // One frame of input and the output made of it, at full scale 1.0.
    void Add(const float* in, const float* out, int channels);

    std::int64_t Frames() const { return frames; }
    int SampleRate() const { return sampleRate; }
    std::int64_t FramesPerBin() const { return framesPerBin; }
    // The bins in use, the last one possibly partial.
    const std::vector<OverviewBin>& Bins() const { return bins; }

private:
    void MergePairs();

    std::vector<OverviewBin> bins;
    std::size_t capacity;
    std::int64_t framesPerBin;
    std::int64_t frames = 0;
    std::int64_t inCurrentBin = 0;
    int sampleRate;
};

// Input magnitudes below this (2^-23 of full scale, about -138 dB) carry no gain.
inline constexpr float GainFloor = 1.0f / 8388608.0f;
