#pragma once

// The project's noise: a small linear congruential generator, the same sequence on every
// platform and in every build, for test signals, benchmark input and the demo's drum loop.
// Plain C below, so that the C hosts of the DLL's tests draw the same noise; the C++
// class follows.

#include <stdint.h>

// The generator's next state.
static inline uint32_t NoiseStep(uint32_t state)
{
    return state * 1664525u + 1013904223u;
}

// Advances the state and gives its top 24 bits as a uniform value in [-1, 1), exactly.
static inline double NoiseNext(uint32_t* state)
{
    *state = NoiseStep(*state);
    return (double)(*state >> 8) / 8388608.0 - 1.0;
}

#ifdef __cplusplus
class Noise {
public:
    explicit Noise(uint32_t seed) : state(seed) {}
    // Uniform in [-1, 1).
    double Next() { return NoiseNext(&state); }

private:
    uint32_t state;
};
#endif
