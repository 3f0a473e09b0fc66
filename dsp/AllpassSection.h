#pragma once

// Second-order allpass in powers of z^-2:  H(z) = (coef - z^-2) / (1 - coef * z^-2),
//   y[n] = (x[n] + y[n-2]) * coef - x[n-2],
// unity gain at every frequency; coef (0..1) sets where the phase turns.
struct AllpassSection {
    float coef;
    float x1;
    float x2;
    float y1;
    float y2;

    void Reset() { x1 = x2 = y1 = y2 = 0.0f; }

    float Process(float x)
    {
        const float y = static_cast<float>((static_cast<double>(x) + y2) * coef - x2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
