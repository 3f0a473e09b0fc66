#pragma once

#include "dsp/BlockSize.h"

inline constexpr int DelayCapacity = 2048;

// A delay that passes each sample straight through (the look-ahead turned off); the line
// still keeps the samples, so that a look-ahead turned back on finds the latest input.
inline constexpr int NoDelay = -1;

// Circular delay of `delay` samples (1..2047; 0 and 2048 both delay by the full
// capacity; NoDelay none). The read of each slot comes before its write, so a caller may
// pass the buffer it is about to overwrite.
struct DelayLine {
    int delay;
    int writePos;
    float buffer[DelayCapacity];
    float out[PieceLength];

    // Silences the buffer; delay and writePos stay.
    void Reset();
    // in may be null: zeros are pushed while the stored samples still come out.
    float* Process(const float* in, int count);
};

struct StereoFrame {
    float left;
    float right;
};

// The same delay for interleaved frames (left, right); delay and writePos count frames.
struct StereoDelayLine {
    int delay;
    int writePos;
    StereoFrame buffer[DelayCapacity];
    StereoFrame out[PieceLength];

    void Reset();
    // in holds interleaved frames or is null.
    StereoFrame* Process(const float* in, int frames);
};
