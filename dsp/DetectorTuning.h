#pragma once

// The detector's time constants. InitProcessing turns them into block coefficients; the
// two slow cutoffs are replaced from the shape parameters, and live here so that a new
// sample rate keeps them. Follower times are in samples at 44100 Hz, scaled to the rate.
struct DetectorTuning {
    double attackFastCutoff = 50;   // Hz, smoothers[0]
    double sustainFastCutoff = 20;  // Hz, smoothers[1]
    double attackSlowCutoff = 4;    // Hz, smoothers[2]
    double sustainSlowCutoff = 0.6; // Hz, smoothers[3]
    double attackRelease = 1000;    // release time of followers[0] and [1]
    double attackAttack = 50;       // attack time of followers[0] and [1]
    double sustainRelease = 3700;   // release time of followers[2] and [3]
    double sustainAttack = 50;      // attack time of followers[2] and [3]
};
