#pragma once

// RatioPower on four double lanes with AVX2, for the native kernels chosen at run time on
// CPUs that have it: the operations of the scalar function in the same order (no fused
// multiply-add: AVX2 alone does not enable it), so every lane gives exactly its bits.

#include <immintrin.h>

#include "dsp/RatioPower.h"

#define QUENVAR_AVX2 __attribute__((target("avx2")))

namespace ratio_power {

struct LaneExponents4 {
    __m256d y;
    __m256d hi;
    __m256d lo;
};

QUENVAR_AVX2 inline LaneExponents4 PrepareLanes4(double exponent)
{
    const SplitExponent s = SplitOf(exponent);
    return LaneExponents4{_mm256_set1_pd(s.y), _mm256_set1_pd(s.hi), _mm256_set1_pd(s.lo)};
}

QUENVAR_AVX2 inline __m256i Bits4(std::uint64_t b)
{
    return _mm256_set1_epi64x(static_cast<long long>(b));
}

// x: four bases (float values held as doubles), an exponent for which LaneExponentUsable
// holds (see RatioPowerLanes.h).
QUENVAR_AVX2 inline __m256d RatioPowerLanes4(__m256d x, const LaneExponents4& y)
{
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), Bits4(ExponentBias))),
                                    _mm256_set1_pd(ExponentOffset));
    const __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, Bits4(MantissaBits)), Bits4(OneBits)));
    // Entry i of the log table starts at double 4 i.
    const __m256i logIndex = _mm256_slli_epi64(_mm256_and_si256(_mm256_srli_epi64(bits, 45), Bits4(127)), 2);
    const double* logTable = &RatioPowerLogTable[0].invCentre;
    const __m256d invCentre = _mm256_i64gather_pd(logTable, logIndex, 8);
    const __m256d log2Hi = _mm256_i64gather_pd(logTable + 1, logIndex, 8);
    const __m256d log2Lo = _mm256_i64gather_pd(logTable + 2, logIndex, 8);

    const __m256d z = _mm256_sub_pd(_mm256_mul_pd(m, invCentre), _mm256_set1_pd(1.0));
    const __m256d zHi = _mm256_mul_pd(z, _mm256_set1_pd(InvLn2Hi));
    const __m256d a = _mm256_add_pd(e, log2Hi);
    const __m256d aLo = _mm256_sub_pd(log2Hi, _mm256_sub_pd(a, e));
    const __m256d s = _mm256_add_pd(a, zHi);
    const __m256d sb = _mm256_sub_pd(s, a);
    const __m256d sLo = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s, sb)), _mm256_sub_pd(zHi, sb));
    __m256d series = _mm256_add_pd(_mm256_set1_pd(A6), _mm256_mul_pd(z, _mm256_set1_pd(A7)));
    series = _mm256_add_pd(_mm256_set1_pd(A5), _mm256_mul_pd(z, series));
    series = _mm256_add_pd(_mm256_set1_pd(A4), _mm256_mul_pd(z, series));
    series = _mm256_add_pd(_mm256_set1_pd(A3), _mm256_mul_pd(z, series));
    series = _mm256_add_pd(_mm256_set1_pd(A2), _mm256_mul_pd(z, series));
    series = _mm256_mul_pd(_mm256_mul_pd(z, z), series);
    const __m256d logLo = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(sLo, aLo), log2Lo), _mm256_mul_pd(z, _mm256_set1_pd(InvLn2Lo))),
        series);

    const __m256d lHi = _mm256_and_pd(s, _mm256_castsi256_pd(Bits4(LogHiMask)));
    const __m256d lLo = _mm256_sub_pd(s, lHi);
    const __m256d tHi = _mm256_mul_pd(y.hi, lHi);
    const __m256d tLo =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(y.hi, lLo), _mm256_mul_pd(y.lo, s)), _mm256_mul_pd(y.y, logLo));

    const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(tHi, _mm256_set1_pd(128.0)), _mm256_set1_pd(RoundShift));
    const __m256i kBits = _mm256_castpd_si256(shifted);
    const __m256d r = _mm256_add_pd(
        _mm256_sub_pd(tHi, _mm256_mul_pd(_mm256_sub_pd(shifted, _mm256_set1_pd(RoundShift)), _mm256_set1_pd(0.0078125))),
        tLo);
    // Entry j of the exponential table starts at double 2 j.
    const __m256i expIndex = _mm256_slli_epi64(_mm256_and_si256(kBits, Bits4(127)), 1);
    const double* expTable = &RatioPowerExpTable[0].hi;
    const __m256d tabHi = _mm256_i64gather_pd(expTable, expIndex, 8);
    const __m256d tabLo = _mm256_i64gather_pd(expTable + 1, expIndex, 8);
    __m256d p = _mm256_add_pd(_mm256_set1_pd(C4), _mm256_mul_pd(r, _mm256_set1_pd(C5)));
    p = _mm256_add_pd(_mm256_set1_pd(C3), _mm256_mul_pd(r, p));
    p = _mm256_add_pd(_mm256_set1_pd(C2), _mm256_mul_pd(r, p));
    p = _mm256_add_pd(_mm256_set1_pd(C1), _mm256_mul_pd(r, p));
    p = _mm256_mul_pd(r, p);
    const __m256d mantissa = _mm256_add_pd(tabHi, _mm256_add_pd(tabLo, _mm256_mul_pd(tabHi, p)));
    const __m256i scale = _mm256_slli_epi64(_mm256_andnot_si256(Bits4(127), kBits), 45);
    __m256d result = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(mantissa), scale));

    // 1^y is exactly 1; the other edges go to the scalar function.
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d isOne = _mm256_cmp_pd(x, one, _CMP_EQ_OQ);
    const __m256d absT = _mm256_and_pd(tHi, _mm256_castsi256_pd(Bits4(0x7FFFFFFFFFFFFFFFull)));
    const __m256d usable = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(absT, _mm256_set1_pd(FastRange), _CMP_LE_OQ),
                                                       _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ)),
                                         _mm256_cmp_pd(x, _mm256_set1_pd(0x1p128), _CMP_LT_OQ));
    result = _mm256_blendv_pd(result, one, isOne);
    const int settled = _mm256_movemask_pd(_mm256_or_pd(usable, isOne));
    if (settled != 15) [[unlikely]] {
        alignas(32) double lanes[4];
        alignas(32) double bases[4];
        _mm256_store_pd(lanes, result);
        _mm256_store_pd(bases, x);
        const double exponent = _mm256_cvtsd_f64(y.y);
        for (int k = 0; k < 4; ++k) {
            if (!(settled & (1 << k))) lanes[k] = RatioPower(static_cast<float>(bases[k]), exponent);
        }
        result = _mm256_load_pd(lanes);
    }
    return result;
}

} // namespace ratio_power
