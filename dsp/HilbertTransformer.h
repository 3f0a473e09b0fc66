#pragma once

#include "dsp/AllpassSection.h"

// Two chains of four allpass sections whose outputs lie 90 degrees apart (pathA taken one
// sample late) across 0.0005..0.4995 of the sample rate; their vector length is the
// envelope magnitude:  m[n] = sqrt(a[n]^2 + b[n]^2),  a[n] = A(x)[n-1],  b[n] = B(x)[n].
struct HilbertTransformer {
    static constexpr int SectionCount = 4;

    AllpassSection pathA[SectionCount];
    AllpassSection pathB[SectionCount];
    float delayedA;

    // Gives every section its coefficient; states are left alone.
    void SetCoefficients();
    void Reset();
    // a^2 + b^2 of the two paths, whose square root is the magnitude; over any value type
    // with IEEE + and *, as AllpassSection::Output.
    template <typename D>
    [[gnu::always_inline]] static void SquaredMagnitude(D& m, const D& a, const D& b)
    {
        m = a * a + b * b;
    }

    // in must not be null; magnitudes receives count floats.
    void Process(const float* in, int count, int stride, float* magnitudes);
};
