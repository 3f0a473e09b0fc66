#pragma once

#include <string>
#include <vector>

// A short drum loop made from noise bursts and decaying sines, the same on every run and
// every machine: kick, snare and hats on an eighth-note grid at 120 BPM, two bars, stereo
// at 44100 Hz, samples as fractions of full scale (peaks near -4 dB).
struct DrumHit {
    int frame;        // where it starts
    std::string name; // what sounds there
};

struct DrumLoop {
    int sampleRate;
    std::vector<float> frames; // interleaved left, right
    std::vector<DrumHit> hits;
};

DrumLoop SynthesizeDrumLoop();
