/*
 * Feeds audio to a libebur128 state and turns its results into figures. Single frames gather in
 * pending until a stretch is full, while whole blocks go straight to Measure; a block or a request
 * for results flushes pending first, so frames are measured in order and none is left out. The
 * resettable peak is kept apart from libebur128's own, so asking for it leaves the overall figures
 * alone.
 */
#include "renderer/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace {

constexpr std::size_t StretchFrames = 1024;

} // namespace

struct LoudnessMeter::State {
    ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter(int channelCount, int rate, bool withTruePeak)
    : channels(channelCount), sampleRate(rate), truePeak(withTruePeak)
{
    const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | (truePeak ? EBUR128_MODE_TRUE_PEAK : 0);
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(channelCount), static_cast<unsigned long>(rate), mode);
    if (meter == nullptr) throw std::bad_alloc();
    state = new State{meter};
    pending.reserve(StretchFrames * static_cast<std::size_t>(channels));
}

LoudnessMeter::~LoudnessMeter()
{
    Release();
}

// Leaves state null, so a meter that was moved from can still be destroyed or assigned to.
void LoudnessMeter::Release()
{
    if (state == nullptr) return;
    ebur128_destroy(&state->meter);
    delete state;
    state = nullptr;
}

LoudnessMeter::LoudnessMeter(LoudnessMeter&& other) noexcept
    : state(std::exchange(other.state, nullptr)), channels(other.channels), sampleRate(other.sampleRate),
      frames(other.frames), truePeak(other.truePeak), peakSinceAsked(other.peakSinceAsked),
      pending(std::move(other.pending))
{
}

LoudnessMeter& LoudnessMeter::operator=(LoudnessMeter&& other) noexcept
{
    if (this != &other) {
        Release();
        state = std::exchange(other.state, nullptr);
        channels = other.channels;
        sampleRate = other.sampleRate;
        frames = other.frames;
        truePeak = other.truePeak;
        peakSinceAsked = other.peakSinceAsked;
        pending = std::move(other.pending);
    }
    return *this;
}

void LoudnessMeter::Add(const float* frame)
{
    pending.insert(pending.end(), frame, frame + channels);
    if (pending.size() >= StretchFrames * static_cast<std::size_t>(channels)) Flush();
}

void LoudnessMeter::Add(const float* samples, std::size_t count)
{
    // Frames gathered earlier must go in first, since the filters and gating blocks depend on
    // order.
    Flush();
    Measure(samples, count);
}

void LoudnessMeter::Flush()
{
    if (pending.empty()) return;
    Measure(pending.data(), pending.size() / static_cast<std::size_t>(channels));
    pending.clear();
}

// count is in frames, not samples: 1024 stereo frames are 2048 floats.
void LoudnessMeter::Measure(const float* samples, std::size_t count)
{
    ebur128_add_frames_float(state->meter, samples, count);
    frames += static_cast<std::int64_t>(count);
    double value = 0;
    for (int c = 0; truePeak && c < channels; ++c)
        if (ebur128_prev_true_peak(state->meter, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
            peakSinceAsked = std::max(peakSinceAsked, value);
}

double LoudnessMeter::TruePeakSinceLastAsked()
{
    // Pending frames belong to the stretch now ending, so they are measured before the peak is
    // read and reset.
    Flush();
    const double peak = peakSinceAsked;
    peakSinceAsked = 0;
    // The peak is linear: 0.5 gives about -6.02 dB, and silence gives -inf.
    return peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

LoudnessFigures LoudnessMeter::Figures()
{
    Flush();
    LoudnessFigures f;
    double value = 0;
    // the gates leave nothing of a stretch under 400 ms, or of silence: -inf then
    if (ebur128_loudness_global(state->meter, &value) == EBUR128_SUCCESS && std::isfinite(value)) f.lufs = value;
    // At 48000 Hz this takes 144000 frames; below that the range stays NaN.
    if (frames >= 3LL * sampleRate && ebur128_loudness_range(state->meter, &value) == EBUR128_SUCCESS &&
        std::isfinite(value))
        f.rangeLu = value;
    double peak = 0;
    for (int c = 0; truePeak && c < channels; ++c)
        if (ebur128_true_peak(state->meter, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
            peak = std::max(peak, value);
    // Without frames or true peak measuring the figure stays NaN, which keeps it distinct from the
    // -inf of silence.
    if (frames > 0 && truePeak)
        f.truePeakDb = peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    return f;
}
