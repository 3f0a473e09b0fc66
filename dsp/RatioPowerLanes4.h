/*
 * Raises N vectors of four ratios to one shared exponent. PrepareLanes4 splits and broadcasts that
 * exponent once, and the result can serve many calls of RatioPowerLanes4. There the data passes
 * through separate loops: table lookup and logarithm, product with the exponent, then the power of
 * two with its scaling. A last loop replaces the lanes that the fast arithmetic cannot settle. The
 * steps mirror Log2Lanes, TwoToLanes and ScaledQuickly in RatioPowerLanes.h, so a change to the
 * arithmetic has to be made in both places.
 */
#pragma once

// RatioPower on four double lanes with AVX2, for the native kernels chosen at run time on
// CPUs that have it: the operations of the scalar function in the same order (no fused
// multiply-add: AVX2 alone does not enable it), so every lane gives exactly its bits.

#include <immintrin.h>

#include "dsp/RatioPower.h"

// Enables AVX2 for the marked function alone, whatever flags the file is compiled with; the caller
// must already know that the CPU has it.
#define QUENVAR_AVX2 __attribute__((target("avx2")))

namespace ratio_power {

// The exponent in all four lanes: hi + lo equals y, and hi is short enough for exact products. y
// itself is kept for the smallest product term and for the scalar fallback.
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

// x: N vectors of four bases (float values held as doubles), an exponent for which
// LaneExponentUsable holds (see RatioPowerLanes.h). The N vectors go through every step
// together, so that the processor works on N independent chains at once.
template <int N>
QUENVAR_AVX2 inline void RatioPowerLanes4(const __m256d (&x)[N], const LaneExponents4& y, __m256d (&result)[N])
{
    // Both tables are read as flat runs of doubles, so the indices below are scaled by the entry
    // size: 4 for the logarithm, 2 for the exponential.
    const double* logTable = &RatioPowerLogTable[0].invCentre;
    const double* expTable = &RatioPowerExpTable[0].hi;
    __m256d e[N], m[N], invCentre[N], log2Hi[N], log2Lo[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m256i bits = _mm256_castpd_si256(x[k]);
        // For x = 6 the exponent field is 1025, so e = 2 and m = 1.5. The shift brings the sign
        // bit along, which is harmless only for positive bases; others are replaced at the end.
        e[k] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), Bits4(ExponentBias))),
                             _mm256_set1_pd(ExponentOffset));
        m[k] = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, Bits4(MantissaBits)), Bits4(OneBits)));
        // Entry i of the log table is four doubles: invCentre, log2Hi, log2Lo, unused.
        alignas(32) long long entry[4];
        // The top seven mantissa bits choose the entry: m = 1.5 gives 64, hence offset 256 in
        // doubles.
        _mm256_store_si256(reinterpret_cast<__m256i*>(entry),
                           _mm256_slli_epi64(_mm256_and_si256(_mm256_srli_epi64(bits, 45), Bits4(127)), 2));
        // These aligned loads need the table to start on a 32-byte boundary; each entry fills
        // exactly one vector.
        const __m256d e0 = _mm256_load_pd(logTable + entry[0]);
        const __m256d e1 = _mm256_load_pd(logTable + entry[1]);
        const __m256d e2 = _mm256_load_pd(logTable + entry[2]);
        const __m256d e3 = _mm256_load_pd(logTable + entry[3]);
        const __m256d t0 = _mm256_unpacklo_pd(e0, e1);  // invCentre 0, 1; log2Lo 0, 1
        const __m256d t1 = _mm256_unpackhi_pd(e0, e1);  // log2Hi 0, 1
        const __m256d t2 = _mm256_unpacklo_pd(e2, e3);
        const __m256d t3 = _mm256_unpackhi_pd(e2, e3);
        // 0x20 joins the low halves and 0x31 the high halves, which puts the lanes back in the
        // order 0, 1, 2, 3. The unused fourth column is never assembled.
        invCentre[k] = _mm256_permute2f128_pd(t0, t2, 0x20);
        log2Lo[k] = _mm256_permute2f128_pd(t0, t2, 0x31);
        log2Hi[k] = _mm256_permute2f128_pd(t1, t3, 0x20);
    }
    __m256d s[N], logLo[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m256d z = _mm256_sub_pd(_mm256_mul_pd(m[k], invCentre[k]), _mm256_set1_pd(1.0));
        const __m256d zHi = _mm256_mul_pd(z, _mm256_set1_pd(InvLn2Hi));
        const __m256d a = _mm256_add_pd(e[k], log2Hi[k]);
        // aLo is what rounding took from a. Algebraically it is zero, so any simplification of
        // this or of sLo would throw away the low part of the logarithm.
        const __m256d aLo = _mm256_sub_pd(log2Hi[k], _mm256_sub_pd(a, e[k]));
        s[k] = _mm256_add_pd(a, zHi);
        // This form of the error term holds whichever of a and zHi is larger, at the price of more
        // operations.
        const __m256d sb = _mm256_sub_pd(s[k], a);
        const __m256d sLo = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(s[k], sb)), _mm256_sub_pd(zHi, sb));
        const __m256d z2 = _mm256_mul_pd(z, z);
        const __m256d a23 = _mm256_add_pd(_mm256_set1_pd(A2), _mm256_mul_pd(z, _mm256_set1_pd(A3)));
        const __m256d a45 = _mm256_add_pd(_mm256_set1_pd(A4), _mm256_mul_pd(z, _mm256_set1_pd(A5)));
        const __m256d a67 = _mm256_add_pd(_mm256_set1_pd(A6), _mm256_mul_pd(z, _mm256_set1_pd(A7)));
        // The grouping decides how the sum rounds; regrouping it would break bit equality with the
        // scalar function.
        const __m256d series = _mm256_mul_pd(
            z2, _mm256_add_pd(_mm256_add_pd(a23, _mm256_mul_pd(z2, a45)), _mm256_mul_pd(_mm256_mul_pd(z2, z2), a67)));
        logLo[k] = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_add_pd(sLo, aLo), log2Lo[k]),
                                               _mm256_mul_pd(z, _mm256_set1_pd(InvLn2Lo))),
                                 series);
    }
    __m256d tHi[N], r[N], tabHi[N], tabLo[N];
    __m256i kBits[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        // Clearing the low 27 bits leaves 26 significant ones, and 26 by 26 bits fit a double's
        // 53.
        const __m256d lHi = _mm256_and_pd(s[k], _mm256_castsi256_pd(Bits4(LogHiMask)));
        const __m256d lLo = _mm256_sub_pd(s[k], lHi);
        tHi[k] = _mm256_mul_pd(y.hi, lHi);
        // Gathers the parts of y * (s + logLo) that tHi leaves out.
        const __m256d tLo = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(y.hi, lLo), _mm256_mul_pd(y.lo, s[k])),
                                          _mm256_mul_pd(y.y, logLo[k]));
        // For tHi = 2.3 the product 294.4 rounds to k = 294, so r is 2.3 - 2.296875 = 0.003125
        // plus tLo. The low seven bits, 38, index the table, and the remaining 256 become a factor
        // of 2^2.
        const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(tHi[k], _mm256_set1_pd(128.0)), _mm256_set1_pd(RoundShift));
        kBits[k] = _mm256_castpd_si256(shifted);
        r[k] = _mm256_add_pd(_mm256_sub_pd(tHi[k], _mm256_mul_pd(_mm256_sub_pd(shifted, _mm256_set1_pd(RoundShift)),
                                                                 _mm256_set1_pd(0.0078125))),
                             tLo);
        // Entry j of the exponential table is two doubles: hi, lo.
        alignas(32) long long entry[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(entry), _mm256_slli_epi64(_mm256_and_si256(kBits[k], Bits4(127)), 1));
        // Entries 0 and 2 are paired, and 1 and 3, because the unpacks below interleave within
        // each 128-bit half.
        const __m256d f02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(expTable + entry[0])),
                                                 _mm_load_pd(expTable + entry[2]), 1);
        const __m256d f13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(expTable + entry[1])),
                                                 _mm_load_pd(expTable + entry[3]), 1);
        tabHi[k] = _mm256_unpacklo_pd(f02, f13);
        tabLo[k] = _mm256_unpackhi_pd(f02, f13);
    }
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const __m256d r2 = _mm256_mul_pd(r[k], r[k]);
        const __m256d c12 = _mm256_add_pd(_mm256_set1_pd(C1), _mm256_mul_pd(r[k], _mm256_set1_pd(C2)));
        const __m256d c34 = _mm256_add_pd(_mm256_set1_pd(C3), _mm256_mul_pd(r[k], _mm256_set1_pd(C4)));
        const __m256d p = _mm256_mul_pd(r[k], _mm256_add_pd(_mm256_add_pd(c12, _mm256_mul_pd(r2, c34)),
                                                            _mm256_mul_pd(_mm256_mul_pd(r2, r2), _mm256_set1_pd(C5))));
        // p is 2^r - 1, so tabHi is added last, after the small terms, to keep their low bits.
        const __m256d mantissa = _mm256_add_pd(tabHi[k], _mm256_add_pd(tabLo[k], _mm256_mul_pd(tabHi[k], p)));
        // Moves bit 7 of k to bit 52, the lowest exponent bit. What RoundShift contributed is
        // shifted out at the top, and negative k works through wraparound.
        const __m256i scale = _mm256_slli_epi64(_mm256_andnot_si256(Bits4(127), kBits[k]), 45);
        result[k] = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(mantissa), scale));
    }

    // 1^y is exactly 1; the other edges go to the scalar function.
    const __m256d one = _mm256_set1_pd(1.0);
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        // The comparisons here are ordered, so a NaN base fails them all and reaches the scalar
        // function.
        const __m256d isOne = _mm256_cmp_pd(x[k], one, _CMP_EQ_OQ);
        const __m256d absT = _mm256_and_pd(tHi[k], _mm256_castsi256_pd(Bits4(0x7FFFFFFFFFFFFFFFull)));
        const __m256d usable = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(absT, _mm256_set1_pd(FastRange), _CMP_LE_OQ),
                                                           _mm256_cmp_pd(x[k], _mm256_setzero_pd(), _CMP_GT_OQ)),
                                             _mm256_cmp_pd(x[k], _mm256_set1_pd(0x1p128), _CMP_LT_OQ));
        // A base of 1 counts as settled whatever tHi says, so it needs no scalar call.
        result[k] = _mm256_blendv_pd(result[k], one, isOne);
        const int settled = _mm256_movemask_pd(_mm256_or_pd(usable, isOne));
        if (settled != 15) [[unlikely]] {
            alignas(32) double lanes[4];
            alignas(32) double bases[4];
            _mm256_store_pd(lanes, result[k]);
            _mm256_store_pd(bases, x[k]);
            // Every lane of y holds the same exponent, so the lowest will do.
            const double exponent = _mm256_cvtsd_f64(y.y);
            for (int j = 0; j < 4; ++j) {
                // With settled = 13 (binary 1101) only lane 1 is recomputed. The cast loses
                // nothing, as the bases started as floats.
                if (!(settled & (1 << j))) lanes[j] = RatioPower(static_cast<float>(bases[j]), exponent);
            }
            result[k] = _mm256_load_pd(lanes);
        }
    }
}

} // namespace ratio_power
