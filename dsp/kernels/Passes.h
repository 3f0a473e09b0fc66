#pragma once

// What the vector kernel sets share: the values one pass hands to the next, the lookahead
// delay, the analyzer record, the blocks' output buffers, and the order of the passes over a
// host call. Each of them includes this in its own file, after defining
// QUENVAR_KERNEL_TARGET, so that everything here is compiled with that set's instructions
// and stays private to it.

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/Detection.h"
#include "dsp/kernels/KernelSet.h"
#include "dsp/kernels/Shaping.h"

namespace {
namespace kernels {

// One piece's view of a chunk's detection: frame 0 of the piece is frame `first` of the chunk.
struct PieceDetection {
    const float* highPassed;
    const float* linked;
    const float* rightLevels;
    float* smoothed;
};

inline PieceDetection PieceOf(ChunkDetection& d, int first, int channels)
{
    return PieceDetection{&d.highPassed[channels * first], &d.linked[2 * first], &d.rightLevels[2 * first],
                          &d.smoothed[4 * first]};
}

// Per-piece values of the later passes. (The ratios pad the smoother outputs of the frames
// after a short piece's last; only the last piece of a chunk can be short, so this never
// touches a frame of another piece.)
struct PieceScratch {
    PieceGains gains;
    alignas(32) StereoFrame delayed[PieceRoom];
    alignas(32) float delayedMono[PieceRoom];
};

// The lookahead: out[i] is the frame written `delay` frames earlier (NoDelay: the frame
// itself, which the line still keeps). The delay line reads each slot before writing it;
// copying the whole piece at once gives the same frames unless the delay is shorter than
// the piece (and not 0), or a range wraps.
template <typename Frame>
QUENVAR_KERNEL_TARGET void Delay(int& writePos, int delay, Frame* buffer, const Frame* in, Frame* out, int n)
{
    if (delay == NoDelay) [[unlikely]] {
        const auto bytes = sizeof(Frame) * static_cast<std::size_t>(n);
        if (writePos + n <= DelayCapacity) {
            if (in != nullptr) std::memcpy(out, in, bytes);
            else std::memset(static_cast<void*>(out), 0, bytes);
            std::memcpy(&buffer[writePos], out, bytes);
            writePos = writePos + n == DelayCapacity ? 0 : writePos + n;
            return;
        }
        for (int i = 0; i < n; ++i) {
            out[i] = buffer[writePos] = in != nullptr ? in[i] : Frame{};
            writePos = writePos + 1 == DelayCapacity ? 0 : writePos + 1;
        }
        return;
    }
    int r = writePos - delay;
    if (r < 0) r += DelayCapacity;
    if ((delay == 0 || delay >= n) && r + n <= DelayCapacity && writePos + n <= DelayCapacity) {
        std::memcpy(out, &buffer[r], sizeof(Frame) * static_cast<std::size_t>(n));
        if (in != nullptr) std::memcpy(&buffer[writePos], in, sizeof(Frame) * static_cast<std::size_t>(n));
        else std::memset(static_cast<void*>(&buffer[writePos]), 0, sizeof(Frame) * static_cast<std::size_t>(n));
        writePos = writePos + n == DelayCapacity ? 0 : writePos + n;
        return;
    }
    int w = writePos;
    for (int i = 0; i < n; ++i) {
        r = w - delay;
        if (r < 0) r += DelayCapacity;
        out[i] = buffer[r];
        buffer[w] = in != nullptr ? in[i] : Frame{};
        w = w + 1 == DelayCapacity ? 0 : w + 1;
    }
    writePos = w;
}

// The piece's lookahead for Channels channels: the frames in (null in the tail: silence)
// go into the delay line, the delayed ones into the scratch.
template <int Channels>
QUENVAR_KERNEL_TARGET inline void DelayPiece(Shaper& m, const float* in, PieceScratch& s, int n)
{
    if constexpr (Channels == 1) {
        Delay(m.delayMono.writePos, m.delayMono.delay, m.delayMono.buffer, in, s.delayedMono, n);
    } else {
        static_assert(sizeof(StereoFrame) == 2 * sizeof(float));
        StereoDelayLine& d = m.delayStereo;
        Delay(d.writePos, d.delay, d.buffer, reinterpret_cast<const StereoFrame*>(in), s.delayed, n);
    }
}

// The frame the analyzer keeps, if it falls in this piece; the countdown runs on after it.
// Mono floors every smoother output, stereo only the divisors (see SmootherOutput).
template <int Channels>
QUENVAR_KERNEL_TARGET inline void RecordHistory(Shaper& m, const PieceDetection& d, int n)
{
    const int c = m.analyzer.analyzerCountdown;
    if (c < 0 || c >= n) {
        m.analyzer.analyzerCountdown = c - n;
        return;
    }
    const float s0 = Channels == 1 ? FlooredOutput(d.smoothed[4 * c]) : d.smoothed[4 * c];
    const float s1 = FlooredOutput(d.smoothed[4 * c + 1]);
    const float s2 = FlooredOutput(d.smoothed[4 * c + 2]);
    const float s3 = Channels == 1 ? FlooredOutput(d.smoothed[4 * c + 3]) : d.smoothed[4 * c + 3];
    m.analyzer.analyzerCountdown = 0;
    m.analyzer.RecordAnalyzerFrame(d.linked[2 * c], d.linked[2 * c + 1], s0, s2, s1, s3,
                                   Ratio<scalar::Lanes, false>(s0, s2), Ratio<scalar::Lanes, false>(s3, s1));
    m.analyzer.analyzerCountdown -= n - c - 1;
}

// What the blocks' own output buffers would hold after this piece, written for the pieces
// of a call that no later piece overwrites completely: the last one, and the one before it
// when the last is shorter.
inline bool LeavesBlockOutputs(int framesAfterPiece)
{
    return framesAfterPiece < PieceLength;
}

// Mono floors every smoother output, stereo only the divisors (smoothers 1 and 2).
template <int Channels>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline float SmootherOutput(const float* smoothed, int k)
{
    return Channels == 1 || k == 1 || k == 2 ? FlooredOutput(smoothed[k]) : smoothed[k];
}

template <int Channels, bool Tail>
QUENVAR_KERNEL_TARGET void WriteBlockOutputs(Shaper& m, const PieceDetection& d, const PieceScratch& s, int n)
{
    for (int i = 0; i < n; ++i) {
        if constexpr (!Tail) {
            for (int c = 0; c < Channels; ++c) m.highPass[c].out[i] = d.highPassed[Channels * i + c];
        }
        m.followers[0].out[i] = d.linked[2 * i];
        m.followers[2].out[i] = d.linked[2 * i + 1];
        if constexpr (Channels == 2) {
            m.followers[1].out[i] = d.rightLevels[2 * i];
            m.followers[3].out[i] = d.rightLevels[2 * i + 1];
        }
        for (int k = 0; k < 4; ++k) m.smoothers[k].out[i] = SmootherOutput<Channels>(&d.smoothed[4 * i], k);
    }
    if constexpr (Channels == 1) std::copy_n(s.delayedMono, n, m.delayMono.out);
    else std::copy_n(s.delayed, n, m.delayStereo.out);
}

// n stereo frames into one buffer per channel, four frames at a time (GCC's and Clang's
// vector extension: the shuffles move the floats' bits as they are).
QUENVAR_KERNEL_TARGET inline void SplitChannels(const float* frames, float* left, float* right, int n)
{
    using Float4 = float __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 a, b;
        std::memcpy(&a, frames + 2 * i, sizeof a);
        std::memcpy(&b, frames + 2 * i + 4, sizeof b);
        const Float4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        std::memcpy(left + i, &l, sizeof l);
        std::memcpy(right + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        left[i] = frames[2 * i];
        right[i] = frames[2 * i + 1];
    }
}

// WriteBlockOutputs<1> for both shapers of RunPair, their high-pass outputs side by side;
// the right's high-pass filter and followers are in the left's right-channel places then.
QUENVAR_KERNEL_TARGET inline void
WritePairBlockOutputs(Shaper& m, Shaper& right, const PieceDetection (&d)[2], const PieceScratch (&s)[2], int n)
{
    for (int i = 0; i < n; ++i) {
        m.highPass[0].out[i] = d[0].highPassed[2 * i];
        m.highPass[1].out[i] = d[0].highPassed[2 * i + 1];
        m.followers[0].out[i] = d[0].linked[2 * i];
        m.followers[2].out[i] = d[0].linked[2 * i + 1];
        m.followers[1].out[i] = d[1].linked[2 * i];
        m.followers[3].out[i] = d[1].linked[2 * i + 1];
        for (int k = 0; k < 4; ++k) {
            m.smoothers[k].out[i] = SmootherOutput<1>(&d[0].smoothed[4 * i], k);
            right.smoothers[k].out[i] = SmootherOutput<1>(&d[1].smoothed[4 * i], k);
        }
    }
    std::copy_n(s[0].delayedMono, n, m.delayMono.out);
    std::copy_n(s[1].delayedMono, n, right.delayMono.out);
}

// The transformers and the detector over a chunk of n input frames, in one loop: the
// transformers work on pair `step` of frames while the detector takes the pair they finished
// the step before, so that the long chains of both (the allpass sections; the followers,
// one frame after the other) overlap. Transformers and Detector come from the kernel set;
// QUENVAR_KERNEL_TARGET is its instruction set. The follower levels are rounded to
// float at the end of every piece (pieces start at multiples of PieceLength in a chunk), as
// the followers store them between calls.
// A DualDetector takes the right shaper's smoothers from `right` (null for the others).
template <class Transformers, class Detector, int Channels>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline void
DetectChunk(Shaper& m, Shaper* right, const float* samples, int n, ChunkDetection& d)
{
    constexpr bool Dual = requires(Detector det)
    {
        det.Load(m, *right);
    };
    Transformers t;
    t.Load(m);
    Detector det;
    if constexpr (Dual) det.Load(m, *right);
    else det.Load(m);
    alignas(32) float magnitudes[Channels * ChunkRoom];
    const int pairs = n / 2;
    constexpr int Depth = Transformers::Depth;
    // The detector takes a pair whose magnitudes the transformers stored Lag steps earlier:
    // by then they are long computed, so the detector's instructions never sit waiting for
    // the transformers' chain while the latter goes on with later steps.
    constexpr int Lag = 4;
    const auto detectPair = [&](int done) __attribute__((always_inline)) QUENVAR_KERNEL_TARGET
    {
        det.Frame(magnitudes, 2 * done, d, false);
        // Only the second frame of a pair can end a piece (an odd last frame comes alone).
        det.Frame(magnitudes, 2 * done + 1, d,
                  (done & (PieceLength / 2 - 1)) == PieceLength / 2 - 1 || 2 * done + 2 == n);
    };
    int step = 0;
    for (; step < std::min(pairs, Depth + Lag); ++step) t.StepBounded(samples, step, pairs, magnitudes);
    for (; step < pairs; ++step) {
        t.StepSteady(samples, step, magnitudes);
        detectPair(step - Depth - Lag);
    }
    for (; step < pairs + Depth; ++step) {
        t.StepBounded(samples, step, pairs, magnitudes);
        if (step - Depth - Lag >= 0) detectPair(step - Depth - Lag);
    }
    for (int done = std::max(0, step - Depth - Lag); done < pairs; ++done) detectPair(done);
    if (n % 2 != 0) {
        t.Single(samples, n - 1, magnitudes);
        det.Frame(magnitudes, n - 1, d, true);
    }
    t.Store(m);
    if constexpr (Dual) det.Store(m, *right);
    else det.Store(m);
}

// The same as a function of its own, for the sets whose passes run slower with it inside
// them (AVX2: 15% in mono), while others (SSE2, in the 32-bit build above all) run slower
// with it apart.
template <class Transformers, class Detector, int Channels>
[[gnu::noinline]] QUENVAR_KERNEL_TARGET void
DetectChunkApart(Shaper& m, Shaper* right, const float* samples, int n, ChunkDetection& d)
{
    DetectChunk<Transformers, Detector, Channels>(m, right, samples, n, d);
}

// The tail's detector for one piece: the followers decay, nothing else comes in.
template <class Detector>
QUENVAR_KERNEL_TARGET void DetectTail(Shaper& m, ChunkDetection& d, int n)
{
    Detector det;
    det.Load(m);
    for (int i = 0; i < n; ++i) det.Decay(i, d, i == n - 1);
    det.Store(m);
}

// The passes over a host call, for a kernel set with lane type L (its shaping and its
// smoothers), transformers Transformers<channels>, and two lanes (Pair) for what holds two
// values in the detector, whose stereo followers StereoFollowers lays out (see Detection.h);
// DetectionApart: the chunk's detection as a function of its own (DetectChunkApart).
template <VectorLaneType L, template <int> class Transformers, PairLaneType Pair, class StereoFollowers,
          bool DetectionApart>
struct Passes {
    // The detector of Channels channels, With<Settled>.
    template <int Channels>
    struct Detectors {
        template <bool Settled>
        using With = std::conditional_t<Channels == 1, MonoDetector<Pair, L, Settled>,
                                        StereoDetector<Pair, StereoFollowers, L, Settled>>;
    };

    // Two mono detectors side by side, over stereo frames.
    template <bool Settled>
    using DualWith = DualDetector<Pair, StereoFollowers, L, Settled>;

    template <class Detector, int Channels>
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET static void
    DetectWith(Shaper& m, Shaper* right, const float* samples, int n, ChunkDetection& d)
    {
        if constexpr (DetectionApart)
            DetectChunkApart<Transformers<Channels>, Detector, Channels>(m, right, samples, n, d);
        else DetectChunk<Transformers<Channels>, Detector, Channels>(m, right, samples, n, d);
    }

    // Settled for either shaper of a pair: it changes no bits, only how the decays are
    // multiplied (see DecayProduct).
    template <template <bool> class Detector, int Channels>
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET static void
    Detect(Shaper& m, Shaper* right, const float* samples, int n, ChunkDetection& d)
    {
        if (DecaySettled(m) || (right != nullptr && DecaySettled(*right))) [[unlikely]]
            DetectWith<Detector<true>, Channels>(m, right, samples, n, d);
        else DetectWith<Detector<false>, Channels>(m, right, samples, n, d);
    }

    template <template <bool> class Detector>
    QUENVAR_KERNEL_TARGET static void Tail(Shaper& m, ChunkDetection& d, int n)
    {
        if (DecaySettled(m)) DetectTail<Detector<true>>(m, d, n);
        else DetectTail<Detector<false>>(m, d, n);
    }

    // A host call of count frames of Channels channels: the detection over chunks (in the
    // tail, over single pieces: the followers decaying, no input), then piece by piece the
    // lookahead, the analyzer record (stereo), the ratios, the gains and the output.
    // The detector hears key (null: the samples), chunk for chunk.
    template <int Channels, bool TailCall>
    QUENVAR_KERNEL_TARGET static void Run(Shaper& m, const float* key, float* samples, int count)
    {
        ChunkDetection d;
        PieceScratch s;
        const bool leftUnshaped = Channels == 2 && m.bypassMode == BypassLeft;
        while (count > 0) {
            const int chunk = std::min(count, TailCall ? PieceLength : ChunkLength);
            if constexpr (TailCall) Tail<Detectors<Channels>::template With>(m, d, chunk);
            else
                Detect<Detectors<Channels>::template With, Channels>(
                    m, nullptr, key != nullptr ? key : samples, chunk, d);
            for (int done = 0; done < chunk;) {
                const int n = std::min(chunk - done, PieceLength);
                const PieceDetection p = PieceOf(d, done, Channels);
                DelayPiece<Channels>(m, TailCall ? nullptr : samples, s, n);
                if (Channels == 2 || m.monoHistory) RecordHistory<Channels>(m, p, n);
                Ratios<L, Channels == 1>(m.attackAmount, m.sustainAmount, m.attackGlide, m.sustainGlide, p.smoothed,
                                         s.gains, n);
                Gains<L>(m.attackAmount, m.sustainAmount, m.attackGlide, m.sustainGlide, s.gains, n);
                if (LeavesBlockOutputs(count - done - n)) WriteBlockOutputs<Channels, TailCall>(m, p, s, n);
                if constexpr (Channels == 1) {
                    OutputMono<L>(m.masterGain, s.gains.gain, s.delayedMono, samples, n);
                } else if (leftUnshaped) {
                    constexpr LeftChannel Left = TailCall ? LeftChannel::UnshapedTail : LeftChannel::Unshaped;
                    OutputStereo<L, Left>(m.masterGain, s.gains.gain, s.delayed, samples, n);
                } else {
                    OutputStereo<L, LeftChannel::Shaped>(m.masterGain, s.gains.gain, s.delayed, samples, n);
                }
                samples += Channels * n;
                done += n;
            }
            if (key != nullptr) key += Channels * chunk;
            count -= chunk;
        }
    }

    template <int Channels>
    QUENVAR_KERNEL_TARGET static void RunTail(Shaper& m, float* samples, int count)
    {
        Run<Channels, true>(m, nullptr, samples, count);
    }

    // Two mono shapers over the channels of count stereo frames, in one pass: m the left
    // channel's, right the right's; the detector hears key (null: the samples). Each gives
    // the bits, output and running state, that Run<1> over its channel alone gives. For the
    // call, the right shaper's transformer, high-pass filter and followers take the places
    // of the left's right-channel blocks (which a mono shaper leaves alone), so that the
    // stereo transformers and followers run both.
    QUENVAR_KERNEL_TARGET static void RunPair(Shaper& m, Shaper& right, const float* key, float* samples, int count)
    {
        const auto exchange = [&] {
            std::swap(m.hilbert[1], right.hilbert[0]);
            std::swap(m.highPass[1], right.highPass[0]);
            std::swap(m.followers[1], right.followers[0]);
            std::swap(m.followers[3], right.followers[2]);
        };
        exchange();
        ChunkDetection d;
        PieceScratch s[2];
        alignas(32) float channel[2][PieceRoom];
        Shaper* const shapers[2] = {&m, &right};
        while (count > 0) {
            const int chunk = std::min(count, ChunkLength);
            Detect<DualWith, 2>(m, &right, key != nullptr ? key : samples, chunk, d);
            for (int done = 0; done < chunk;) {
                const int n = std::min(chunk - done, PieceLength);
                const PieceDetection p[2] = {
                    {&d.highPassed[2 * done], &d.linked[2 * done], nullptr, &d.smoothed[4 * done]},
                    {&d.highPassed[2 * done], &d.rightLevels[2 * done], nullptr, &d.smoothedRight[4 * done]}};
                SplitChannels(samples, channel[0], channel[1], n);
                const bool leaves = LeavesBlockOutputs(count - done - n);
                for (int c = 0; c < 2; ++c) {
                    Shaper& t = *shapers[c];
                    DelayPiece<1>(t, channel[c], s[c], n);
                    if (t.monoHistory) RecordHistory<1>(t, p[c], n);
                    Ratios<L, true>(t.attackAmount, t.sustainAmount, t.attackGlide, t.sustainGlide, p[c].smoothed,
                                    s[c].gains, n);
                    Gains<L>(t.attackAmount, t.sustainAmount, t.attackGlide, t.sustainGlide, s[c].gains, n);
                }
                if (leaves) WritePairBlockOutputs(m, right, p, s, n);
                OutputPair<L>({m.masterGain, right.masterGain}, {s[0].gains.gain, s[1].gains.gain},
                              {s[0].delayedMono, s[1].delayedMono}, samples, n);
                samples += 2 * n;
                done += n;
            }
            if (key != nullptr) key += 2 * chunk;
            count -= chunk;
        }
        exchange();
    }

    static constexpr KernelSet Set{Run<1, false>, Run<2, false>, RunTail<1>, RunTail<2>, RunPair};
};

} // namespace kernels
} // namespace
