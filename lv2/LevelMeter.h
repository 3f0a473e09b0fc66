#pragma once

// The levels run() measures for the UI: over each stretch of LevelPointSeconds, the peaks
// of the input (delayed as the output is) and of the output, and the gain between them,
// the least-squares factor over every channel as the inline display's trace takes it.
// Finished points wait in a small fixed queue until run() sends them; nothing allocates.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lv2/AnalyzerProtocol.h"

namespace quenvar_lv2 {

class LevelMeter {
public:
    // Points kept unsent: far more than one run makes at the highest rate.
    static constexpr int Capacity = 64;

    // Not while run() is running: at instantiation or activation.
    void Start(double rate)
    {
        pointFrames = std::max(1, static_cast<int>(std::lround(rate * LevelPointSeconds)));
        frames = 0;
        Clear();
        oldest = 0;
        count = 0;
    }
    // How many frames the point being measured still takes.
    int FramesLeft() const { return pointFrames - frames; }
    // n frames (at most FramesLeft()) of one channel; every channel's before EndFrames.
    void Add(const float* dry, const float* wet, int n)
    {
        for (int i = 0; i < n; ++i) {
            const double d = dry[i];
            const double w = wet[i];
            if (std::isfinite(d)) {
                inPeak = std::max(inPeak, std::fabs(d));
                dryEnergy += d * d;
                if (std::isfinite(w)) product += d * w;
            }
            if (std::isfinite(w)) outPeak = std::max(outPeak, std::fabs(w));
        }
        samples += n;
    }
    // After every channel's n frames; a point ends with the ceiling's reduction over it.
    void EndFrames(int n, float ceilingReductionDb)
    {
        frames += n;
        if (frames < pointFrames) return;
        LevelPoint p;
        p.inputPeak = static_cast<float>(inPeak);
        p.outputPeak = static_cast<float>(outPeak);
        const double rms = samples > 0 ? std::sqrt(dryEnergy / static_cast<double>(samples)) : 0.0;
        if (rms > SilentRms && product > 0.0) p.gainDb = static_cast<float>(20.0 * std::log10(product / dryEnergy));
        p.ceilingReductionDb = ceilingReductionDb;
        // A full queue drops its oldest: the UI wants the newest levels.
        if (count == Capacity) Pop();
        points[(oldest + count) % Capacity] = p;
        ++count;
        frames = 0;
        Clear();
    }

    int Pending() const { return count; }
    const LevelPoint& Oldest() const { return points[oldest]; }
    void Pop()
    {
        if (count == 0) return;
        oldest = (oldest + 1) % Capacity;
        --count;
    }

    // Below this input RMS (full scale 1) a point shows no gain.
    static constexpr double SilentRms = 1e-4;

private:
    void Clear()
    {
        inPeak = outPeak = dryEnergy = product = 0.0;
        samples = 0;
    }

    int pointFrames = 1;
    int frames = 0;
    double inPeak = 0.0, outPeak = 0.0, dryEnergy = 0.0, product = 0.0;
    std::int64_t samples = 0;
    LevelPoint points[Capacity];
    int oldest = 0;
    int count = 0;
};

} // namespace quenvar_lv2
