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

    // The equation over any value type with IEEE +, - and *: double here, a vector of
    // doubles in the kernel sets, whose lanes hold frames or paths. It uses the type's own
    // operators, no lane operations, so that it can stay inline in this header and still be
    // inlined into functions that enable wider instructions (the caller rounds to float).
    // The result is written through y: a vector returned by value would change the ABI
    // where those instructions are not enabled.
    template <typename D>
    [[gnu::always_inline]] static void Output(D& y, const D& x, const D& y2, const D& coef, const D& x2)
    {
        y = (x + y2) * coef - x2;
    }

    float Process(float x)
    {
        double v;
        Output<double>(v, x, y2, coef, x2);
        const float y = static_cast<float>(v);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
