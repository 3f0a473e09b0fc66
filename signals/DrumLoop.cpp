#include "signals/DrumLoop.h"

#include <algorithm>
#include <cmath>

#include "signals/Noise.h"

namespace {

constexpr int Rate = 44100;
constexpr int Steps = 16;            // eighth notes over two bars
constexpr int StepFrames = Rate / 4; // an eighth at 120 BPM: 250 ms
constexpr double TwoPi = 6.283185307179586;

enum class Sound { Kick, Snare, Hat, OpenHat };

const char* NameOf(Sound s)
{
    switch (s) {
    case Sound::Kick:
        return "kick";
    case Sound::Snare:
        return "snare";
    case Sound::Hat:
        return "hat";
    case Sound::OpenHat:
        return "open hat";
    }
    return "";
}

// Adds one sound starting at frame start, for as long as it is audible or the loop lasts.
void AddSound(std::vector<double>& left, std::vector<double>& right, int start, Sound sound, Noise& noise)
{
    const int length = static_cast<int>(left.size());
    double previousNoise = 0;
    for (int i = 0; start + i < length && i < Rate; ++i) {
        const double t = static_cast<double>(i) / Rate;
        double l = 0, r = 0;
        switch (sound) {
        case Sound::Kick: {
            // a sine that falls from 140 Hz to 50 Hz, with a short click at its start
            const double phase = TwoPi * (50.0 * t + 90.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
            const double body = 0.55 * std::sin(phase) * std::exp(-t / 0.12);
            const double click = 0.25 * noise.Next() * std::exp(-t / 0.0015);
            l = r = body + click;
            break;
        }
        case Sound::Snare: {
            const double tone = 0.22 * std::sin(TwoPi * 185.0 * t) * std::exp(-t / 0.05);
            l = tone + 0.28 * noise.Next() * std::exp(-t / 0.08);
            r = tone + 0.28 * noise.Next() * std::exp(-t / 0.08);
            break;
        }
        case Sound::Hat:
        case Sound::OpenHat: {
            // differenced noise leans to the highs
            const double n = noise.Next();
            const double bright = 0.5 * (n - previousNoise);
            previousNoise = n;
            const double decay = sound == Sound::Hat ? 0.012 : 0.11;
            const double level = sound == Sound::Hat ? 0.3 : 0.22;
            const double v = level * bright * std::exp(-t / decay);
            l = 0.7 * v;
            r = v;
            break;
        }
        }
        left[start + i] += l;
        right[start + i] += r;
    }
}

} // namespace

DrumLoop SynthesizeDrumLoop()
{
    // kick on the beats 1 and 3 (and a push before beat 3 of the second bar), snare on 2
    // and 4, hats between, an open hat to end
    const Sound pattern[Steps] = {Sound::Kick,  Sound::Hat, Sound::Snare, Sound::Hat,    Sound::Kick,  Sound::Hat,
                                  Sound::Snare, Sound::Hat, Sound::Kick,  Sound::Hat,    Sound::Snare, Sound::Kick,
                                  Sound::Kick,  Sound::Hat, Sound::Snare, Sound::OpenHat};
    const int length = Steps * StepFrames;
    std::vector<double> left(length, 0.0), right(length, 0.0);
    Noise noise(20240601u);
    DrumLoop loop{Rate, {}, {}};
    for (int step = 0; step < Steps; ++step) {
        AddSound(left, right, step * StepFrames, pattern[step], noise);
        loop.hits.push_back({step * StepFrames, NameOf(pattern[step])});
    }
    // headroom for the boosted attacks
    constexpr double Level = 0.45;
    loop.frames.resize(2 * static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        loop.frames[2 * static_cast<std::size_t>(i)] = static_cast<float>(Level * left[i]);
        loop.frames[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(Level * right[i]);
    }
    return loop;
}
