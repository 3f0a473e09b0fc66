#pragma once

// Deterministic test signals on the shaper's scale, where full scale is 32768.

#include <cmath>
#include <cstdint>
#include <vector>

#include "signals/Noise.h"

// The shaper's sample scale: the Windows host's 16-bit full scale, in whose units its
// floors and quiet level are set (the processor converts from full scale 1.0 to it).
inline constexpr double ShaperFullScale = 32768.0;

// Exponentially decaying noise bursts every `spacing` samples, peak `level` of full scale.
inline std::vector<float> DrumHits(int length, int spacing, double decaySamples, double level = 0.5,
                                   std::uint32_t seed = 1)
{
    Noise noise(seed);
    std::vector<float> out(length);
    for (int i = 0; i < length; ++i) {
        const int t = i % spacing;
        out[i] = static_cast<float>(noise.Next() * std::exp(-t / decaySamples) * level * ShaperFullScale);
    }
    return out;
}

inline std::vector<float> Sine(int length, double cyclesPerSample, double level)
{
    std::vector<float> out(length);
    for (int i = 0; i < length; ++i)
        out[i] = static_cast<float>(std::sin(6.283185307179586 * cyclesPerSample * i) * level * ShaperFullScale);
    return out;
}

// An exponential sine sweep over `length` samples from f0 to f1 Hz, peak `level` of full
// scale.
inline std::vector<float> SineSweep(int length, double rate, double f0, double f1, double level)
{
    std::vector<float> out(length);
    const double duration = length / rate;
    const double k = std::log(f1 / f0);
    for (int i = 0; i < length; ++i) {
        const double t = i / rate;
        const double phase = 6.283185307179586 * f0 * duration / k * (std::exp(t / duration * k) - 1.0);
        out[i] = static_cast<float>(std::sin(phase) * level * ShaperFullScale);
    }
    return out;
}

// Uniform noise, peak `level` of full scale.
inline std::vector<float> WhiteNoiseSignal(int length, double level, std::uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(length);
    for (float& x : out) x = static_cast<float>(noise.Next() * level * ShaperFullScale);
    return out;
}

inline std::vector<float> Interleave(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> out(2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}
