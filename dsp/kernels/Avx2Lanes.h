#pragma once

// Four double lanes with AVX2, for the AVX2 kernel set (x86-64 and 32-bit x86 builds, chosen
// at run time on CPUs that have it). AVX2 alone enables no fused multiply-add, so each operation is
// the same IEEE operation as in scalar code, in every lane.

#include <immintrin.h>

#include <cstdint>

#include "dsp/DelayLine.h"
#include "dsp/RatioPower.h"
#include "dsp/kernels/LaneOps.h"

namespace {
namespace avx2 {

struct Lanes {
    static constexpr int Width = 4;
    using Double = __m256d;
    using Bits = __m256i; // four 64-bit integers
    using Float = __m128; // four floats
    using Mask = __m256d; // each lane all ones or all zeros
    static constexpr int AllLanes = 15;

    QUENVAR_AVX2_LANE_OP static Double Set(double v) { return _mm256_set1_pd(v); }
    QUENVAR_AVX2_LANE_OP static Bits SetBits(std::uint64_t b) { return _mm256_set1_epi64x(static_cast<long long>(b)); }
    QUENVAR_AVX2_LANE_OP static Float SetFloat(float v) { return _mm_set1_ps(v); }

    QUENVAR_AVX2_LANE_OP static Double Add(Double a, Double b) { return _mm256_add_pd(a, b); }
    QUENVAR_AVX2_LANE_OP static Double Sub(Double a, Double b) { return _mm256_sub_pd(a, b); }
    QUENVAR_AVX2_LANE_OP static Double Mul(Double a, Double b) { return _mm256_mul_pd(a, b); }
    QUENVAR_AVX2_LANE_OP static Double Div(Double a, Double b) { return _mm256_div_pd(a, b); }
    QUENVAR_AVX2_LANE_OP static Double Sqrt(Double a) { return _mm256_sqrt_pd(a); }
    // a > b ? a : b, lane by lane: the second operand when either is NaN.
    QUENVAR_AVX2_LANE_OP static Double Max(Double a, Double b) { return _mm256_max_pd(a, b); }
    QUENVAR_AVX2_LANE_OP static Float Max(Float a, Float b) { return _mm_max_ps(a, b); }

    QUENVAR_AVX2_LANE_OP static Mask Less(Double a, Double b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    QUENVAR_AVX2_LANE_OP static Mask LessEqual(Double a, Double b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    QUENVAR_AVX2_LANE_OP static Mask Greater(Double a, Double b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    QUENVAR_AVX2_LANE_OP static Mask Equal(Double a, Double b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    QUENVAR_AVX2_LANE_OP static Mask And(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    QUENVAR_AVX2_LANE_OP static Mask Or(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    // Bit k set for lane k's mask.
    QUENVAR_AVX2_LANE_OP static int LaneBits(Mask m) { return _mm256_movemask_pd(m); }
    // Lanes where a holds the very bits of b (0 and -0 differ, a NaN can match).
    QUENVAR_AVX2_LANE_OP static Mask EqualBits(Double a, Double b)
    {
        return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }
    // m ? a : b, lane by lane.
    QUENVAR_AVX2_LANE_OP static Double Select(Mask m, Double a, Double b) { return _mm256_blendv_pd(b, a, m); }

    QUENVAR_AVX2_LANE_OP static Bits AsBits(Double v) { return _mm256_castpd_si256(v); }
    QUENVAR_AVX2_LANE_OP static Double AsDouble(Bits b) { return _mm256_castsi256_pd(b); }
    QUENVAR_AVX2_LANE_OP static Double BitAnd(Double a, Double b) { return _mm256_and_pd(a, b); }
    QUENVAR_AVX2_LANE_OP static Bits AndBits(Bits a, Bits b) { return _mm256_and_si256(a, b); }
    QUENVAR_AVX2_LANE_OP static Bits OrBits(Bits a, Bits b) { return _mm256_or_si256(a, b); }
    // ~a & b
    QUENVAR_AVX2_LANE_OP static Bits AndNotBits(Bits a, Bits b) { return _mm256_andnot_si256(a, b); }
    QUENVAR_AVX2_LANE_OP static Bits AddBits(Bits a, Bits b) { return _mm256_add_epi64(a, b); }
    template <int N>
    QUENVAR_AVX2_LANE_OP static Bits ShiftRight(Bits b)
    {
        return _mm256_srli_epi64(b, N);
    }
    template <int N>
    QUENVAR_AVX2_LANE_OP static Bits ShiftLeft(Bits b)
    {
        return _mm256_slli_epi64(b, N);
    }

    QUENVAR_AVX2_LANE_OP static Float ToFloat(Double v) { return _mm256_cvtpd_ps(v); }
    QUENVAR_AVX2_LANE_OP static Double ToDouble(Float v) { return _mm256_cvtps_pd(v); }
    // The value a lane would have after being stored into a float and read back.
    QUENVAR_AVX2_LANE_OP static Double RoundToFloat(Double v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    // Watching values for infinities and NaN: x - x is 0 for a finite x, NaN otherwise, and
    // `seen` (0 at first) takes in the bits of those of a and b; then whether it is NaN in a
    // lane.
    QUENVAR_AVX2_LANE_OP static Float NoteNotFinite(Float seen, Float a) { return _mm_or_ps(seen, _mm_sub_ps(a, a)); }
    QUENVAR_AVX2_LANE_OP static Float NoteNotFinite(Float seen, Float a, Float b)
    {
        return _mm_or_ps(seen, _mm_or_ps(_mm_sub_ps(a, a), _mm_sub_ps(b, b)));
    }
    QUENVAR_AVX2_LANE_OP static bool AnyNotFinite(Float seen)
    {
        return _mm_movemask_ps(_mm_cmpunord_ps(seen, seen)) != 0;
    }

    // p aligned to 32 bytes.
    QUENVAR_AVX2_LANE_OP static Double Load(const double* p) { return _mm256_load_pd(p); }
    // Width values, each read on its own (so that values just stored one by one need not be
    // read back as a whole).
    QUENVAR_AVX2_LANE_OP static Double FromValues(const double* v) { return _mm256_set_pd(v[3], v[2], v[1], v[0]); }
    QUENVAR_AVX2_LANE_OP static void Store(double* p, Double v) { _mm256_store_pd(p, v); }
    // Four consecutive floats (16-byte aligned), as doubles.
    QUENVAR_AVX2_LANE_OP static Double LoadFloats(const float* p) { return _mm256_cvtps_pd(_mm_load_ps(p)); }
    QUENVAR_AVX2_LANE_OP static void StoreFloats(float* p, Float v) { _mm_storeu_ps(p, v); }

    // Rows `index` of the power function's tables, column by column.
    QUENVAR_AVX2_LANE_OP static void GatherLog(Bits index, Double& invCentre, Double& log2Hi, Double& log2Lo)
    {
        // A row of the log table is four doubles: invCentre, log2Hi, log2Lo, unused.
        const double* table = &RatioPowerLogTable[0].invCentre;
        alignas(32) long long row[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(row), _mm256_slli_epi64(index, 2));
        const __m256d e0 = _mm256_load_pd(table + row[0]);
        const __m256d e1 = _mm256_load_pd(table + row[1]);
        const __m256d e2 = _mm256_load_pd(table + row[2]);
        const __m256d e3 = _mm256_load_pd(table + row[3]);
        const __m256d t0 = _mm256_unpacklo_pd(e0, e1); // invCentre 0, 1; log2Lo 0, 1
        const __m256d t1 = _mm256_unpackhi_pd(e0, e1); // log2Hi 0, 1
        const __m256d t2 = _mm256_unpacklo_pd(e2, e3);
        const __m256d t3 = _mm256_unpackhi_pd(e2, e3);
        invCentre = _mm256_permute2f128_pd(t0, t2, 0x20);
        log2Lo = _mm256_permute2f128_pd(t0, t2, 0x31);
        log2Hi = _mm256_permute2f128_pd(t1, t3, 0x20);
    }
    QUENVAR_AVX2_LANE_OP static void GatherExp(Bits index, Double& hi, Double& lo)
    {
        // A row of the exponential table is two doubles: hi, lo.
        const double* table = &RatioPowerExpTable[0].hi;
        alignas(32) long long row[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(row), _mm256_slli_epi64(index, 1));
        const __m256d f02 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(table + row[0])), _mm_load_pd(table + row[2]), 1);
        const __m256d f13 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(table + row[1])), _mm_load_pd(table + row[3]), 1);
        hi = _mm256_unpacklo_pd(f02, f13);
        lo = _mm256_unpackhi_pd(f02, f13);
    }

    // In each half, the later lane of `older`, then the earlier of `newer`: two pairs of frames
    // moving on by one.
    QUENVAR_AVX2_LANE_OP static Double ShiftIn(Double older, Double newer)
    {
        return _mm256_shuffle_pd(older, newer, 5);
    }

    // The two low floats of v as doubles, repeated: v0, v1, v0, v1.
    QUENVAR_AVX2_LANE_OP static Double PairAcross(Float v) { return _mm256_cvtps_pd(_mm_movelh_ps(v, v)); }
    // Four values, rounded to float, to four floats (16-byte aligned).
    QUENVAR_AVX2_LANE_OP static void StoreQuad(float* p, const Double (&v)[1])
    {
        _mm_store_ps(p, _mm256_cvtpd_ps(v[0]));
    }

    // The four smoother outputs of four frames (stored side by side, 16-byte aligned):
    // s[k] holds smoother k of all four.
    QUENVAR_AVX2_LANE_OP static void LoadSmoothed(const float* p, Double (&s)[4])
    {
        __m128 s0 = _mm_load_ps(p);
        __m128 s1 = _mm_load_ps(p + 4);
        __m128 s2 = _mm_load_ps(p + 8);
        __m128 s3 = _mm_load_ps(p + 12);
        _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
        s[0] = _mm256_cvtps_pd(s0);
        s[1] = _mm256_cvtps_pd(s1);
        s[2] = _mm256_cvtps_pd(s2);
        s[3] = _mm256_cvtps_pd(s3);
    }
    // Four stereo frames (16-byte aligned): the left samples as they are, both channels as
    // doubles.
    QUENVAR_AVX2_LANE_OP static void LoadStereo(const StereoFrame* f, Float& left, Double& leftIn, Double& rightIn)
    {
        const __m128 a = _mm_load_ps(&f[0].left);
        const __m128 b = _mm_load_ps(&f[2].left);
        left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        leftIn = _mm256_cvtps_pd(left);
        rightIn = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    QUENVAR_AVX2_LANE_OP static void StoreStereo(float* out, Float left, Float right)
    {
        _mm_storeu_ps(out, _mm_unpacklo_ps(left, right));
        _mm_storeu_ps(out + 4, _mm_unpackhi_ps(left, right));
    }
};

static_assert(VectorLaneType<Lanes>);

} // namespace avx2
} // namespace
