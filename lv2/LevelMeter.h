#pragma once

// The levels run() measures for the UI: over each stretch of LevelPointSeconds, the peaks
// of the input (delayed as the output is) and of the output, and the gain between them,
// the least-squares factor over every channel as the inline display's trace takes it.
// A NaN sample is no peak.
// Finished points wait in a small fixed queue until run() sends them; nothing allocates.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lv2/AnalyzerProtocol.h"
#include "lv2/FloatVector.h"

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
    // In float lanes, eight at a time in two chains (each frame's additions wait for no
    // other's): run() calls it on every sample. A peak passes over NaN (the comparisons are
    // false); a sum that is not finite gives the point no gain.
    void Add(const float* dry, const float* wet, int n)
    {
        Float4 in0 = Load4(inPeak), in1 = Load4(inPeak + 4), out0 = Load4(outPeak), out1 = Load4(outPeak + 4);
        Float4 e0 = Load4(dryEnergy), e1 = Load4(dryEnergy + 4), q0 = Load4(product), q1 = Load4(product + 4);
        int i = 0;
        for (; i + Lanes <= n; i += Lanes) {
            const Float4 d0 = Load4(dry + i), d1 = Load4(dry + i + 4);
            const Float4 w0 = Load4(wet + i), w1 = Load4(wet + i + 4);
            const Float4 ad0 = d0 < 0.0f ? -d0 : d0, ad1 = d1 < 0.0f ? -d1 : d1;
            const Float4 aw0 = w0 < 0.0f ? -w0 : w0, aw1 = w1 < 0.0f ? -w1 : w1;
            in0 = ad0 > in0 ? ad0 : in0;
            in1 = ad1 > in1 ? ad1 : in1;
            out0 = aw0 > out0 ? aw0 : out0;
            out1 = aw1 > out1 ? aw1 : out1;
            e0 += d0 * d0;
            e1 += d1 * d1;
            q0 += d0 * w0;
            q1 += d1 * w1;
        }
        Store4(inPeak, in0);
        Store4(inPeak + 4, in1);
        Store4(outPeak, out0);
        Store4(outPeak + 4, out1);
        Store4(dryEnergy, e0);
        Store4(dryEnergy + 4, e1);
        Store4(product, q0);
        Store4(product + 4, q1);
        for (int l = 0; i < n; ++i, ++l) {
            const float ad = std::fabs(dry[i]), aw = std::fabs(wet[i]);
            if (ad > inPeak[l]) inPeak[l] = ad;
            if (aw > outPeak[l]) outPeak[l] = aw;
            dryEnergy[l] += dry[i] * dry[i];
            product[l] += dry[i] * wet[i];
        }
        samples += n;
    }
    // After every channel's n frames; a point ends with the ceiling's reduction over it.
    void EndFrames(int n, float ceilingReductionDb)
    {
        frames += n;
        if (frames < pointFrames) return;
        LevelPoint p;
        double energy = 0.0, sum = 0.0;
        for (int l = 0; l < Lanes; ++l) {
            p.inputPeak = std::max(p.inputPeak, inPeak[l]);
            p.outputPeak = std::max(p.outputPeak, outPeak[l]);
            energy += dryEnergy[l];
            sum += product[l];
        }
        const double rms = samples > 0 ? std::sqrt(energy / static_cast<double>(samples)) : 0.0;
        if (std::isfinite(energy) && std::isfinite(sum) && rms > SilentRms && sum > 0.0)
            p.gainDb = static_cast<float>(20.0 * std::log10(sum / energy));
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
        for (int l = 0; l < Lanes; ++l) inPeak[l] = outPeak[l] = dryEnergy[l] = product[l] = 0.0f;
        samples = 0;
    }

    int pointFrames = 1;
    int frames = 0;
    // Each lane's peaks and sums; a point's few hundred samples need no more than floats.
    static constexpr int Lanes = 8;
    float inPeak[Lanes] = {}, outPeak[Lanes] = {}, dryEnergy[Lanes] = {}, product[Lanes] = {};
    std::int64_t samples = 0;
    LevelPoint points[Capacity];
    int oldest = 0;
    int count = 0;
};

} // namespace quenvar_lv2
