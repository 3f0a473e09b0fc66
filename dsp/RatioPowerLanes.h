#pragma once

// RatioPower on two double lanes with SSE2: the same operations in the same order as the
// scalar function, so every lane gives exactly its bits. Lanes outside the range where the
// lane code is exact (a base that is not a finite positive number, or a result that may
// leave the normal range) are handed to the scalar function.

#include "dsp/RatioPower.h"
#include "dsp/kernels/Sse2Lanes.h"

namespace ratio_power {

// Exponents prepared once per call: lane k raises its base to exponent k.
struct LaneExponents {
    __m128d y;
    __m128d hi;
    __m128d lo;
};

inline LaneExponents PrepareLanes(double lane0, double lane1)
{
    const SplitExponent a = SplitOf(lane0);
    const SplitExponent b = SplitOf(lane1);
    return LaneExponents{_mm_set_pd(b.y, a.y), _mm_set_pd(b.hi, a.hi), _mm_set_pd(b.lo, a.lo)};
}

// Whether the lane code may be used for this exponent at all.
inline bool LaneExponentUsable(double y)
{
    return y != 0.0 && y >= -LargestSplitExponent && y <= LargestSplitExponent;
}

// x: N pairs of bases (float values held as doubles), exponents usable as above. The N
// vectors go through every step together, so that the processor works on N independent
// chains at once: one power is a long chain of dependent operations.
template <int N>
inline void RatioPowerLanes(const __m128d (&x)[N], const LaneExponents& y, __m128d (&result)[N])
{
    using namespace sse2;
    __m128d e[N], m[N], invCentre[N], log2Hi[N], log2Lo[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m128i bits = AsBits(x[k]);
        e[k] = _mm_sub_pd(AsDouble(_mm_or_si128(_mm_srli_epi64(bits, 52), Bits(ExponentBias))),
                          _mm_set1_pd(ExponentOffset));
        m[k] = AsDouble(_mm_or_si128(_mm_and_si128(bits, Bits(MantissaBits)), Bits(OneBits)));
        const __m128i index = _mm_and_si128(_mm_srli_epi64(bits, 45), Bits(127));
        const RatioPowerLogEntry& c0 = RatioPowerLogTable[LowIndex(index)];
        const RatioPowerLogEntry& c1 = RatioPowerLogTable[HighIndex(index)];
        const __m128d first0 = _mm_load_pd(&c0.invCentre);
        const __m128d first1 = _mm_load_pd(&c1.invCentre);
        invCentre[k] = _mm_unpacklo_pd(first0, first1);
        log2Hi[k] = _mm_unpackhi_pd(first0, first1);
        log2Lo[k] = _mm_unpacklo_pd(_mm_load_sd(&c0.log2Lo), _mm_load_sd(&c1.log2Lo));
    }
    __m128d s[N], logLo[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m128d z = _mm_sub_pd(_mm_mul_pd(m[k], invCentre[k]), _mm_set1_pd(1.0));
        const __m128d zHi = _mm_mul_pd(z, _mm_set1_pd(InvLn2Hi));
        const __m128d a = _mm_add_pd(e[k], log2Hi[k]);
        const __m128d aLo = _mm_sub_pd(log2Hi[k], _mm_sub_pd(a, e[k]));
        s[k] = _mm_add_pd(a, zHi);
        const __m128d sb = _mm_sub_pd(s[k], a);
        const __m128d sLo = _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(s[k], sb)), _mm_sub_pd(zHi, sb));
        const __m128d z2 = _mm_mul_pd(z, z);
        const __m128d a23 = _mm_add_pd(_mm_set1_pd(A2), _mm_mul_pd(z, _mm_set1_pd(A3)));
        const __m128d a45 = _mm_add_pd(_mm_set1_pd(A4), _mm_mul_pd(z, _mm_set1_pd(A5)));
        const __m128d a67 = _mm_add_pd(_mm_set1_pd(A6), _mm_mul_pd(z, _mm_set1_pd(A7)));
        const __m128d series = _mm_mul_pd(
            z2, _mm_add_pd(_mm_add_pd(a23, _mm_mul_pd(z2, a45)), _mm_mul_pd(_mm_mul_pd(z2, z2), a67)));
        logLo[k] = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(_mm_add_pd(sLo, aLo), log2Lo[k]), _mm_mul_pd(z, _mm_set1_pd(InvLn2Lo))), series);
    }
    __m128d tHi[N], r[N], tabHi[N], tabLo[N];
    __m128i kBits[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m128d lHi = _mm_and_pd(s[k], AsDouble(Bits(LogHiMask)));
        const __m128d lLo = _mm_sub_pd(s[k], lHi);
        tHi[k] = _mm_mul_pd(y.hi, lHi);
        const __m128d tLo =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(y.hi, lLo), _mm_mul_pd(y.lo, s[k])), _mm_mul_pd(y.y, logLo[k]));
        const __m128d shifted = _mm_add_pd(_mm_mul_pd(tHi[k], _mm_set1_pd(128.0)), _mm_set1_pd(RoundShift));
        kBits[k] = AsBits(shifted);
        r[k] = _mm_add_pd(
            _mm_sub_pd(tHi[k], _mm_mul_pd(_mm_sub_pd(shifted, _mm_set1_pd(RoundShift)), _mm_set1_pd(0.0078125))), tLo);
        const __m128i j = _mm_and_si128(kBits[k], Bits(127));
        const __m128d t0 = _mm_load_pd(&RatioPowerExpTable[LowIndex(j)].hi);
        const __m128d t1 = _mm_load_pd(&RatioPowerExpTable[HighIndex(j)].hi);
        tabHi[k] = _mm_unpacklo_pd(t0, t1);
        tabLo[k] = _mm_unpackhi_pd(t0, t1);
    }
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m128d r2 = _mm_mul_pd(r[k], r[k]);
        const __m128d c12 = _mm_add_pd(_mm_set1_pd(C1), _mm_mul_pd(r[k], _mm_set1_pd(C2)));
        const __m128d c34 = _mm_add_pd(_mm_set1_pd(C3), _mm_mul_pd(r[k], _mm_set1_pd(C4)));
        const __m128d p = _mm_mul_pd(
            r[k], _mm_add_pd(_mm_add_pd(c12, _mm_mul_pd(r2, c34)), _mm_mul_pd(_mm_mul_pd(r2, r2), _mm_set1_pd(C5))));
        const __m128d mantissa = _mm_add_pd(tabHi[k], _mm_add_pd(tabLo[k], _mm_mul_pd(tabHi[k], p)));
        const __m128i scale = _mm_slli_epi64(_mm_andnot_si128(Bits(127), kBits[k]), 45);
        result[k] = AsDouble(_mm_add_epi64(AsBits(mantissa), scale));
    }

    // 1^y is exactly 1; the other edges go to the scalar function.
    const __m128d one = _mm_set1_pd(1.0);
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m128d isOne = _mm_cmpeq_pd(x[k], one);
        const __m128d absT = _mm_and_pd(tHi[k], AsDouble(Bits(0x7FFFFFFFFFFFFFFFull)));
        const __m128d usable = _mm_and_pd(_mm_and_pd(_mm_cmple_pd(absT, _mm_set1_pd(FastRange)),
                                                     _mm_cmpgt_pd(x[k], _mm_setzero_pd())),
                                          _mm_cmplt_pd(x[k], _mm_set1_pd(0x1p128)));
        result[k] = Select(isOne, one, result[k]);
        const int settled = _mm_movemask_pd(_mm_or_pd(usable, isOne));
        if (settled != 3) [[unlikely]] {
            double lanes[2];
            _mm_storeu_pd(lanes, result[k]);
            if (!(settled & 1)) lanes[0] = RatioPower(static_cast<float>(Low(x[k])), Low(y.y));
            if (!(settled & 2)) lanes[1] = RatioPower(static_cast<float>(High(x[k])), High(y.y));
            result[k] = _mm_loadu_pd(lanes);
        }
    }
}

inline __m128d RatioPowerLanes(__m128d x, const LaneExponents& y)
{
    const __m128d in[1] = {x};
    __m128d out[1];
    RatioPowerLanes<1>(in, y, out);
    return out[0];
}

} // namespace ratio_power
