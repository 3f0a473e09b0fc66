/*
 * Compares two shapers in a fixed order and describes the first mismatch as text. ShaperDifference
 * feeds pairs of members to a Comparison, which keeps the first difference and ignores the values
 * that follow it. The first Within call after a difference puts a part name in front of the text,
 * so a part's values are compared before the Within call that names it. Nothing in either shaper
 * is changed, and an empty result means that no compared member differed.
 */
#pragma once

// The whole running state of two shapers, member by member: what the kernel sets must
// leave alike, and what a reset or a refused call must leave as it was.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "dsp/Shaper.h"

// Bits: every value bit for bit. AnyNan: any two NaNs count as equal too, since which NaN
// an operation on NaNs gives back follows the order of its operands in the machine code.
enum class NanRule { Bits, AnyNan };

namespace shaper_state {

// Holds the outcome of one run of comparisons and moves one way only: no difference, then a
// difference found, then a difference with its part name added. Use a new object for each pair of
// shapers, since nothing resets it.
class Comparison {
public:
    explicit Comparison(NanRule rule) : nans(rule) {}

    // The text reads "a instead of b", so pass the value under test first and the expected one
    // second. An index below zero means a single value, printed without brackets.
    template <typename T>
    void Value(const char* name, const T& a, const T& b, int index = -1)
    {
        // After the first mismatch every later call returns here, so the earliest difference is
        // kept and no more text is formatted.
        if (!difference.empty() || Same(a, b)) return;
        // Formatted in one piece: GCC 12 warns falsely (-Wrestrict) on a string built by +.
        char at[16] = "";
        if (index >= 0) std::snprintf(at, sizeof at, "[%d]", index);
        char text[200];
        // %a prints the exact value in hexadecimal, as 0x1p+0 for 1.0, so two numbers that differ
        // only in the last bit do not look alike as rounded decimals would. Other types are
        // widened to long long to suit %lld whatever their size.
        if constexpr (std::is_floating_point_v<T>)
            std::snprintf(text, sizeof text, "%s%s: %a instead of %a", name, at, static_cast<double>(a),
                          static_cast<double>(b));
        else
            std::snprintf(text, sizeof text, "%s%s: %lld instead of %lld", name, at, static_cast<long long>(a),
                          static_cast<long long>(b));
        difference = text;
    }

    // Taking the arrays by reference lets the compiler deduce N, and two arrays of different
    // lengths do not compile.
    template <typename T, std::size_t N>
    void Values(const char* name, const T (&a)[N], const T (&b)[N])
    {
        for (std::size_t i = 0; i < N; ++i) Value(name, a[i], b[i], static_cast<int>(i));
    }

    // Takes pointers, so the length is not checked: both buffers must hold at least count frames.
    // The channels are compared one by one, which keeps the NaN rule in force for each sample.
    void Frames(const char* name, const StereoFrame* a, const StereoFrame* b, int count)
    {
        for (int i = 0; i < count; ++i) {
            Value(name, a[i].left, b[i].left, i);
            Value(name, a[i].right, b[i].right, i);
        }
    }

    // The coefficient comes before the history, so a wrong coefficient is reported rather than the
    // wrong outputs it leads to.
    void Section(const AllpassSection& a, const AllpassSection& b)
    {
        Value("allpass coef", a.coef, b.coef);
        Value("allpass x1", a.x1, b.x1);
        Value("allpass x2", a.x2, b.x2);
        Value("allpass y1", a.y1, b.y1);
        Value("allpass y2", a.y2, b.y2);
    }

    // Names the part in which the difference just found lies: "hilbert[1] pathB[2] ...".
    // Built only then, since the comparison runs after every call in the fuzzers.
    void Within(const char* part, int index = -1, const char* inner = nullptr, int innerIndex = -1)
    {
        // Calls made before a difference exists do nothing, and located lets only one prefix
        // through; otherwise each later part would add its own name.
        if (difference.empty() || located) return;
        char at[16] = "";
        if (index >= 0) std::snprintf(at, sizeof at, "[%d]", index);
        char innerAt[48] = "";
        if (inner != nullptr) std::snprintf(innerAt, sizeof innerAt, " %s[%d]", inner, innerIndex);
        // The difference has at most 199 characters, the index 15, the inner name 47, and one
        // space follows: 262 in all, which leaves 57 for the part name before snprintf cuts the
        // text.
        char text[320];
        std::snprintf(text, sizeof text, "%s%s%s %s", part, at, innerAt, difference.c_str());
        difference = text;
        located = true;
    }

    std::string difference;

private:
    // Equality by bits is stricter than == for zeros, as 0.0 and -0.0 differ, and looser for NaNs,
    // as a NaN equals another with the same bits. AnyNan also accepts two NaNs whose bits differ.
    template <typename T>
    bool Same(const T& a, const T& b) const
    {
        if constexpr (std::is_floating_point_v<T>)
            return std::memcmp(&a, &b, sizeof a) == 0 || (nans == NanRule::AnyNan && std::isnan(a) && std::isnan(b));
        else return a == b;
    }

    NanRule nans;
    bool located = false;
};

} // namespace shaper_state

// The first member in which a differs from b, as text ("followers[2] level: ... instead
// of ..."), or empty when every member is the same.
inline std::string ShaperDifference(const Shaper& a, const Shaper& b, NanRule nans = NanRule::Bits)
{
    shaper_state::Comparison c(nans);
    c.Value("masterGain", a.masterGain, b.masterGain);
    c.Value("bypassMode", a.bypassMode, b.bypassMode);
    c.Value("attackAmount", a.attackAmount, b.attackAmount);
    c.Value("sustainAmount", a.sustainAmount, b.sustainAmount);
    // Each row pairs the same glide from both shapers: g[0] comes from a and g[1] from b, which
    // keeps the "a instead of b" order.
    const AmountGlide* amountGlides[2][2] = {{&a.attackGlide, &b.attackGlide}, {&a.sustainGlide, &b.sustainGlide}};
    for (const auto& g : amountGlides) {
        c.Value("glide target", g[0]->target, g[1]->target);
        c.Value("glide step", g[0]->step, g[1]->step);
        c.Value("glide frames", g[0]->frames, g[1]->frames);
    }
    c.Value("attackCutoffGlide target", a.attackCutoffGlide.target, b.attackCutoffGlide.target);
    c.Value("attackCutoffGlide frames", a.attackCutoffGlide.frames, b.attackCutoffGlide.frames);
    c.Value("sustainCutoffGlide target", a.sustainCutoffGlide.target, b.sustainCutoffGlide.target);
    c.Value("sustainCutoffGlide frames", a.sustainCutoffGlide.frames, b.sustainCutoffGlide.frames);
    c.Value("delaySamples", a.delaySamples, b.delaySamples);
    c.Value("tailCounter", a.tailCounter, b.tailCounter);
    const DetectorTuning& ta = a.tuning;
    const DetectorTuning& tb = b.tuning;
    // The tuning members are copied into arrays so that one call compares them all, and the text
    // then gives a position: tuning[2] is attackSlowCutoff and tuning[4] is attackRelease. Both
    // lists must keep the same order.
    const double tuningA[] = {ta.attackFastCutoff, ta.sustainFastCutoff, ta.attackSlowCutoff, ta.sustainSlowCutoff,
                              ta.attackRelease,    ta.attackAttack,      ta.sustainRelease,   ta.sustainAttack};
    const double tuningB[] = {tb.attackFastCutoff, tb.sustainFastCutoff, tb.attackSlowCutoff, tb.sustainSlowCutoff,
                              tb.attackRelease,    tb.attackAttack,      tb.sustainRelease,   tb.sustainAttack};
    c.Values("tuning", tuningA, tuningB);
    for (int k = 0; k < 4; ++k) {
        const PeakFollower& fa = a.followers[k];
        const PeakFollower& fb = b.followers[k];
        c.Value("sampleRate", fa.sampleRate, fb.sampleRate);
        // Coefficients are compared before the level and output they produce, so the report points
        // nearer to the cause when all of them differ.
        c.Value("attackCoef", fa.attackCoef, fb.attackCoef);
        c.Value("releaseCoef", fa.releaseCoef, fb.releaseCoef);
        c.Value("level", fa.level, fb.level);
        c.Values("out", fa.out, fb.out);
        c.Within("followers", k);
        const OnePoleSmoother& sa = a.smoothers[k];
        const OnePoleSmoother& sb = b.smoothers[k];
        c.Value("sampleRate", sa.sampleRate, sb.sampleRate);
        c.Value("cutoff", sa.cutoff, sb.cutoff);
        c.Value("coef", sa.coef, sb.coef);
        c.Value("state", sa.state, sb.state);
        c.Values("out", sa.out, sb.out);
        c.Within("smoothers", k);
    }
    for (int ch = 0; ch < 2; ++ch) {
        const HighPassFilter& ha = a.highPass[ch];
        const HighPassFilter& hb = b.highPass[ch];
        c.Value("sampleRate", ha.sampleRate, hb.sampleRate);
        c.Value("cutoff", ha.cutoff, hb.cutoff);
        c.Value("coef", ha.coef, hb.coef);
        c.Value("gain", ha.gain, hb.gain);
        c.Value("prevOut", ha.prevOut, hb.prevOut);
        c.Value("prevIn", ha.prevIn, hb.prevIn);
        c.Values("out", ha.out, hb.out);
        c.Within("highPass", ch);
        // The two paths take turns, so pathB[0] is checked before pathA[1]. A mismatch here reads
        // like "hilbert[1] pathB[2] allpass x1: 0x1p+0 instead of 0x0p+0".
        for (int k = 0; k < HilbertTransformer::SectionCount; ++k) {
            c.Section(a.hilbert[ch].pathA[k], b.hilbert[ch].pathA[k]);
            c.Within("hilbert", ch, "pathA", k);
            c.Section(a.hilbert[ch].pathB[k], b.hilbert[ch].pathB[k]);
            c.Within("hilbert", ch, "pathB", k);
        }
        c.Value("delayedA", a.hilbert[ch].delayedA, b.hilbert[ch].delayedA);
        c.Within("hilbert", ch);
    }
    c.Value("delay", a.delayMono.delay, b.delayMono.delay);
    c.Value("writePos", a.delayMono.writePos, b.delayMono.writePos);
    c.Values("buffer", a.delayMono.buffer, b.delayMono.buffer);
    c.Values("out", a.delayMono.out, b.delayMono.out);
    c.Within("delayMono");
    c.Value("delay", a.delayStereo.delay, b.delayStereo.delay);
    c.Value("writePos", a.delayStereo.writePos, b.delayStereo.writePos);
    // The full capacity is compared, not just the stretch that the current delay spans, so stale
    // frames left in one buffer count as a difference too.
    c.Frames("buffer", a.delayStereo.buffer, b.delayStereo.buffer, DelayCapacity);
    c.Frames("out", a.delayStereo.out, b.delayStereo.out, PieceLength);
    c.Within("delayStereo");
    const AnalyzerHistory& ha = a.analyzer;
    const AnalyzerHistory& hb = b.analyzer;
    c.Value("analyzerCountdown", ha.analyzerCountdown, hb.analyzerCountdown);
    // The two positions are loaded one after the other and the columns are read separately, so the
    // result is one consistent picture only while no other thread is using either shaper.
    c.Value("ringWrite", ha.ringWrite.load(), hb.ringWrite.load());
    c.Value("ringRead", ha.ringRead.load(), hb.ringRead.load());
    c.Within("analyzer");
    // The loop ends at the first difference and is not entered if one was found earlier, which
    // spares a walk through the ring. Within runs in the same pass as the mismatch, so the column
    // number is added before the loop stops.
    for (int i = 0; i < RingColumns && c.difference.empty(); ++i) {
        const AnalyzerColumn& ca = ha.analyzerRing.columns[i];
        const AnalyzerColumn& cb = hb.analyzerRing.columns[i];
        c.Value("attackEnvelope", ca.attackEnvelope, cb.attackEnvelope);
        c.Value("sustainEnvelope", ca.sustainEnvelope, cb.sustainEnvelope);
        c.Value("attackFast", ca.attackFast, cb.attackFast);
        c.Value("attackSlow", ca.attackSlow, cb.attackSlow);
        c.Value("sustainFast", ca.sustainFast, cb.sustainFast);
        c.Value("sustainSlow", ca.sustainSlow, cb.sustainSlow);
        c.Value("attackRatio", ca.attackRatio, cb.attackRatio);
        c.Value("sustainRatio", ca.sustainRatio, cb.sustainRatio);
        c.Within("analyzer column", i);
    }
    return c.difference;
}
