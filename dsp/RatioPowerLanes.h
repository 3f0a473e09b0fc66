#pragma once

// RatioPower on two double lanes with SSE2: the same operations in the same order as the
// scalar function, so every lane gives exactly its bits. Lanes outside the range where the
// lane code is exact (a base that is not a finite positive number, or a result that may
// leave the normal range) are handed to the scalar function.

#include "dsp/RatioPower.h"
#include "dsp/Sse2Lanes.h"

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

// x: two bases (float values held as doubles), exponents usable as above.
inline __m128d RatioPowerLanes(__m128d x, const LaneExponents& y)
{
    using namespace sse2;
    const __m128i bits = AsBits(x);
    const __m128d e = _mm_sub_pd(AsDouble(_mm_or_si128(_mm_srli_epi64(bits, 52), Bits(ExponentBias))),
                                 _mm_set1_pd(ExponentOffset));
    const __m128d m = AsDouble(_mm_or_si128(_mm_and_si128(bits, Bits(MantissaBits)), Bits(OneBits)));
    const __m128i index = _mm_and_si128(_mm_srli_epi64(bits, 45), Bits(127));
    const RatioPowerLogEntry& c0 = RatioPowerLogTable[LowIndex(index)];
    const RatioPowerLogEntry& c1 = RatioPowerLogTable[HighIndex(index)];
    const __m128d first0 = _mm_load_pd(&c0.invCentre);
    const __m128d first1 = _mm_load_pd(&c1.invCentre);
    const __m128d invCentre = _mm_unpacklo_pd(first0, first1);
    const __m128d log2Hi = _mm_unpackhi_pd(first0, first1);
    const __m128d log2Lo = _mm_unpacklo_pd(_mm_load_sd(&c0.log2Lo), _mm_load_sd(&c1.log2Lo));

    const __m128d z = _mm_sub_pd(_mm_mul_pd(m, invCentre), _mm_set1_pd(1.0));
    const __m128d zHi = _mm_mul_pd(z, _mm_set1_pd(InvLn2Hi));
    const __m128d a = _mm_add_pd(e, log2Hi);
    const __m128d aLo = _mm_sub_pd(log2Hi, _mm_sub_pd(a, e));
    const __m128d s = _mm_add_pd(a, zHi);
    const __m128d sb = _mm_sub_pd(s, a);
    const __m128d sLo = _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(s, sb)), _mm_sub_pd(zHi, sb));
    __m128d series = _mm_add_pd(_mm_set1_pd(A6), _mm_mul_pd(z, _mm_set1_pd(A7)));
    series = _mm_add_pd(_mm_set1_pd(A5), _mm_mul_pd(z, series));
    series = _mm_add_pd(_mm_set1_pd(A4), _mm_mul_pd(z, series));
    series = _mm_add_pd(_mm_set1_pd(A3), _mm_mul_pd(z, series));
    series = _mm_add_pd(_mm_set1_pd(A2), _mm_mul_pd(z, series));
    series = _mm_mul_pd(_mm_mul_pd(z, z), series);
    const __m128d logLo =
        _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(sLo, aLo), log2Lo), _mm_mul_pd(z, _mm_set1_pd(InvLn2Lo))), series);

    const __m128d lHi = _mm_and_pd(s, AsDouble(Bits(LogHiMask)));
    const __m128d lLo = _mm_sub_pd(s, lHi);
    const __m128d tHi = _mm_mul_pd(y.hi, lHi);
    const __m128d tLo = _mm_add_pd(_mm_add_pd(_mm_mul_pd(y.hi, lLo), _mm_mul_pd(y.lo, s)), _mm_mul_pd(y.y, logLo));

    const __m128d shifted = _mm_add_pd(_mm_mul_pd(tHi, _mm_set1_pd(128.0)), _mm_set1_pd(RoundShift));
    const __m128i kBits = AsBits(shifted);
    const __m128d r = _mm_add_pd(
        _mm_sub_pd(tHi, _mm_mul_pd(_mm_sub_pd(shifted, _mm_set1_pd(RoundShift)), _mm_set1_pd(0.0078125))), tLo);
    const __m128i j = _mm_and_si128(kBits, Bits(127));
    const __m128d t0 = _mm_load_pd(&RatioPowerExpTable[LowIndex(j)].hi);
    const __m128d t1 = _mm_load_pd(&RatioPowerExpTable[HighIndex(j)].hi);
    const __m128d tabHi = _mm_unpacklo_pd(t0, t1);
    const __m128d tabLo = _mm_unpackhi_pd(t0, t1);
    __m128d p = _mm_add_pd(_mm_set1_pd(C4), _mm_mul_pd(r, _mm_set1_pd(C5)));
    p = _mm_add_pd(_mm_set1_pd(C3), _mm_mul_pd(r, p));
    p = _mm_add_pd(_mm_set1_pd(C2), _mm_mul_pd(r, p));
    p = _mm_add_pd(_mm_set1_pd(C1), _mm_mul_pd(r, p));
    p = _mm_mul_pd(r, p);
    const __m128d mantissa = _mm_add_pd(tabHi, _mm_add_pd(tabLo, _mm_mul_pd(tabHi, p)));
    const __m128i scale = _mm_slli_epi64(_mm_andnot_si128(Bits(127), kBits), 45);
    __m128d result = AsDouble(_mm_add_epi64(AsBits(mantissa), scale));

    // 1^y is exactly 1; the other edges go to the scalar function.
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d isOne = _mm_cmpeq_pd(x, one);
    const __m128d absT = _mm_and_pd(tHi, AsDouble(Bits(0x7FFFFFFFFFFFFFFFull)));
    const __m128d usable = _mm_and_pd(_mm_and_pd(_mm_cmple_pd(absT, _mm_set1_pd(FastRange)),
                                                 _mm_cmpgt_pd(x, _mm_setzero_pd())),
                                      _mm_cmplt_pd(x, _mm_set1_pd(0x1p128)));
    result = Select(isOne, one, result);
    const int settled = _mm_movemask_pd(_mm_or_pd(usable, isOne));
    if (settled != 3) [[unlikely]] {
        double lanes[2];
        _mm_storeu_pd(lanes, result);
        if (!(settled & 1)) lanes[0] = RatioPower(static_cast<float>(Low(x)), Low(y.y));
        if (!(settled & 2)) lanes[1] = RatioPower(static_cast<float>(High(x)), High(y.y));
        result = _mm_loadu_pd(lanes);
    }
    return result;
}

} // namespace ratio_power
