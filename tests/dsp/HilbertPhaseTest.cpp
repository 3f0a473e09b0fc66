// The Hilbert pair's two outputs must lie a quarter period apart across the band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/HilbertTransformer.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

struct Phase {
    double degreesApart;
    double magnitudeRipple; // (max - min) / mean of the magnitude after settling
};

// Feeds a unit sine at `fraction` of the sample rate and measures the phase of a (path A,
// one sample late) and b (path B) by demodulating each at the tone's frequency.
Phase Measure(double fraction)
{
    HilbertTransformer h{};
    h.SetCoefficients();
    const double w = 2.0 * Pi * fraction;
    const int settle = 40000;
    // Demodulation leaves a term at twice the tone (aliased near the Nyquist rate);
    // averaging over many of its periods makes that leakage negligible.
    const int periods = 400;
    const int length = static_cast<int>(std::lround(periods / std::min(2.0 * fraction, 1.0 - 2.0 * fraction)));
    double ac = 0, as = 0, bc = 0, bs = 0;
    double lo = 1e9, hi = 0, sum = 0;
    for (int n = 0; n < settle + length; ++n) {
        const float x = static_cast<float>(std::sin(w * n));
        float u = x, v = x;
        for (int k = 0; k < HilbertTransformer::SectionCount; ++k) {
            u = h.pathA[k].Process(u);
            v = h.pathB[k].Process(v);
        }
        const double a = h.delayedA;
        const double b = v;
        h.delayedA = u;
        if (n < settle) continue;
        ac += a * std::cos(w * n);
        as += a * std::sin(w * n);
        bc += b * std::cos(w * n);
        bs += b * std::sin(w * n);
        const double m = std::sqrt(a * a + b * b);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
        sum += m;
    }
    double d = std::fabs(std::atan2(as, ac) - std::atan2(bs, bc)) * 180.0 / Pi;
    if (d > 180.0) d = 360.0 - d;
    return {d, (hi - lo) / (sum / length)};
}

TEST(HilbertTransformer, OutputsAreInQuadratureAcrossTheBand)
{
    const double fractions[] = {0.0005, 0.001, 0.005, 0.02, 0.1, 0.25, 0.4, 0.49, 0.4995};
    for (double f : fractions) {
        const Phase p = Measure(f);
        EXPECT_NEAR(p.degreesApart, 90.0, 1.0) << "at " << f << " of the sample rate";
        // 1 degree off quadrature moves the magnitude by under 2 percent peak to peak
        EXPECT_LT(p.magnitudeRipple, 0.02) << "at " << f << " of the sample rate";
    }
}

} // namespace
