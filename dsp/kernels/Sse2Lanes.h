#pragma once

// Two double lanes with SSE2: the lane type of the SSE2 kernel set, and the AVX2 set's for
// what holds two values (encoded with VEX there). Each operation is one instruction, the
// same IEEE operation in both lanes, so lanes give the bits that scalar code gives.

#include <emmintrin.h>

#include <cstdint>

#include "dsp/DelayLine.h"
#include "dsp/RatioPower.h"
#include "dsp/kernels/LaneOps.h"

namespace {
namespace sse2 {

struct Lanes {
    static constexpr int Width = 2;
    using Double = __m128d;
    using Bits = __m128i; // two 64-bit integers
    using Float = __m128; // two floats, in the low half
    using Mask = __m128d; // each lane all ones or all zeros
    static constexpr int AllLanes = 3;

    QUENVAR_LANE_OP static Double Set(double v) { return _mm_set1_pd(v); }
    QUENVAR_LANE_OP static Bits SetBits(std::uint64_t b) { return _mm_set1_epi64x(static_cast<long long>(b)); }
    QUENVAR_LANE_OP static Float SetFloat(float v) { return _mm_set1_ps(v); }

    QUENVAR_LANE_OP static Double Add(Double a, Double b) { return _mm_add_pd(a, b); }
    QUENVAR_LANE_OP static Double Sub(Double a, Double b) { return _mm_sub_pd(a, b); }
    QUENVAR_LANE_OP static Double Mul(Double a, Double b) { return _mm_mul_pd(a, b); }
    QUENVAR_LANE_OP static Double Div(Double a, Double b) { return _mm_div_pd(a, b); }
    QUENVAR_LANE_OP static Double Sqrt(Double a) { return _mm_sqrt_pd(a); }
    // a > b ? a : b, lane by lane: the second operand when either is NaN.
    QUENVAR_LANE_OP static Double Max(Double a, Double b) { return _mm_max_pd(a, b); }
    QUENVAR_LANE_OP static Float Max(Float a, Float b) { return _mm_max_ps(a, b); }

    QUENVAR_LANE_OP static Mask Less(Double a, Double b) { return _mm_cmplt_pd(a, b); }
    QUENVAR_LANE_OP static Mask LessEqual(Double a, Double b) { return _mm_cmple_pd(a, b); }
    QUENVAR_LANE_OP static Mask Greater(Double a, Double b) { return _mm_cmpgt_pd(a, b); }
    QUENVAR_LANE_OP static Mask Equal(Double a, Double b) { return _mm_cmpeq_pd(a, b); }
    QUENVAR_LANE_OP static Mask And(Mask a, Mask b) { return _mm_and_pd(a, b); }
    QUENVAR_LANE_OP static Mask Or(Mask a, Mask b) { return _mm_or_pd(a, b); }
    // Bit k set for lane k's mask.
    QUENVAR_LANE_OP static int LaneBits(Mask m) { return _mm_movemask_pd(m); }
    // Lanes where a holds the very bits of b (0 and -0 differ, a NaN can match): both halves
    // of the lane equal, as SSE2 compares 32 bits at a time.
    QUENVAR_LANE_OP static Mask EqualBits(Double a, Double b)
    {
        const __m128i halves = _mm_cmpeq_epi32(_mm_castpd_si128(a), _mm_castpd_si128(b));
        return _mm_castsi128_pd(_mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1))));
    }
    // m ? a : b, lane by lane.
    QUENVAR_LANE_OP static Double Select(Mask m, Double a, Double b)
    {
        return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
    }

    QUENVAR_LANE_OP static Bits AsBits(Double v) { return _mm_castpd_si128(v); }
    QUENVAR_LANE_OP static Double AsDouble(Bits b) { return _mm_castsi128_pd(b); }
    QUENVAR_LANE_OP static Double BitAnd(Double a, Double b) { return _mm_and_pd(a, b); }
    QUENVAR_LANE_OP static Bits AndBits(Bits a, Bits b) { return _mm_and_si128(a, b); }
    QUENVAR_LANE_OP static Bits OrBits(Bits a, Bits b) { return _mm_or_si128(a, b); }
    // ~a & b
    QUENVAR_LANE_OP static Bits AndNotBits(Bits a, Bits b) { return _mm_andnot_si128(a, b); }
    QUENVAR_LANE_OP static Bits AddBits(Bits a, Bits b) { return _mm_add_epi64(a, b); }
    template <int N>
    QUENVAR_LANE_OP static Bits ShiftRight(Bits b)
    {
        return _mm_srli_epi64(b, N);
    }
    template <int N>
    QUENVAR_LANE_OP static Bits ShiftLeft(Bits b)
    {
        return _mm_slli_epi64(b, N);
    }

    QUENVAR_LANE_OP static Float ToFloat(Double v) { return _mm_cvtpd_ps(v); }
    QUENVAR_LANE_OP static Double ToDouble(Float v) { return _mm_cvtps_pd(v); }
    // The value a lane would have after being stored into a float and read back.
    QUENVAR_LANE_OP static Double RoundToFloat(Double v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
    // Watching values for infinities and NaN: x - x is 0 for a finite x, NaN otherwise, and
    // `seen` (0 at first) takes in the bits of those of a and b (a converted from doubles:
    // its upper lanes are 0); then whether it is NaN in a lane. Both of a pair go in one
    // vector, interleaved as they are stored.
    QUENVAR_LANE_OP static Float NoteNotFinite(Float seen, Float a) { return _mm_or_ps(seen, _mm_sub_ps(a, a)); }
    QUENVAR_LANE_OP static Float NoteNotFinite(Float seen, Float a, Float b)
    {
        const __m128 both = _mm_unpacklo_ps(a, b);
        return _mm_or_ps(seen, _mm_sub_ps(both, both));
    }
    QUENVAR_LANE_OP static bool AnyNotFinite(Float seen) { return _mm_movemask_ps(_mm_cmpunord_ps(seen, seen)) != 0; }

    // p aligned to 16 bytes.
    QUENVAR_LANE_OP static Double Load(const double* p) { return _mm_load_pd(p); }
    // Width values, each read on its own (so that values just stored one by one need not be
    // read back as a whole).
    QUENVAR_LANE_OP static Double FromValues(const double* v) { return _mm_set_pd(v[1], v[0]); }
    QUENVAR_LANE_OP static void Store(double* p, Double v) { _mm_store_pd(p, v); }
    // Two consecutive floats, as doubles.
    QUENVAR_LANE_OP static Double LoadFloats(const float* p) { return _mm_cvtps_pd(LoadTwoFloats(p)); }
    QUENVAR_LANE_OP static void StoreFloats(float* p, Float v)
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
    }
    QUENVAR_LANE_OP static Float LoadTwoFloats(const float* p)
    {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }

    // Rows `index` of the power function's tables, column by column.
    QUENVAR_LANE_OP static void GatherLog(Bits index, Double& invCentre, Double& log2Hi, Double& log2Lo)
    {
        const RatioPowerLogEntry& c0 = RatioPowerLogTable[LowIndex(index)];
        const RatioPowerLogEntry& c1 = RatioPowerLogTable[HighIndex(index)];
        const __m128d first0 = _mm_load_pd(&c0.invCentre);
        const __m128d first1 = _mm_load_pd(&c1.invCentre);
        invCentre = _mm_unpacklo_pd(first0, first1);
        log2Hi = _mm_unpackhi_pd(first0, first1);
        log2Lo = _mm_unpacklo_pd(_mm_load_sd(&c0.log2Lo), _mm_load_sd(&c1.log2Lo));
    }
    QUENVAR_LANE_OP static void GatherExp(Bits index, Double& hi, Double& lo)
    {
        const __m128d t0 = _mm_load_pd(&RatioPowerExpTable[LowIndex(index)].hi);
        const __m128d t1 = _mm_load_pd(&RatioPowerExpTable[HighIndex(index)].hi);
        hi = _mm_unpacklo_pd(t0, t1);
        lo = _mm_unpackhi_pd(t0, t1);
    }

    // The four smoother outputs of two frames (stored side by side, 16-byte aligned):
    // s[k] holds smoother k of both.
    QUENVAR_LANE_OP static void LoadSmoothed(const float* p, Double (&s)[4])
    {
        const __m128 a = _mm_load_ps(p);
        const __m128 b = _mm_load_ps(p + 4);
        const __m128 s01 = _mm_unpacklo_ps(a, b); // S0, S0, S1, S1
        const __m128 s23 = _mm_unpackhi_ps(a, b); // S2, S2, S3, S3
        s[0] = _mm_cvtps_pd(s01);
        s[1] = _mm_cvtps_pd(_mm_movehl_ps(s01, s01));
        s[2] = _mm_cvtps_pd(s23);
        s[3] = _mm_cvtps_pd(_mm_movehl_ps(s23, s23));
    }
    // Two stereo frames (16-byte aligned): the left samples as they are, both channels as
    // doubles.
    QUENVAR_LANE_OP static void LoadStereo(const StereoFrame* f, Float& left, Double& leftIn, Double& rightIn)
    {
        const __m128 frames = _mm_load_ps(&f->left);
        left = _mm_shuffle_ps(frames, frames, _MM_SHUFFLE(2, 0, 2, 0));
        leftIn = _mm_cvtps_pd(left);
        rightIn = _mm_cvtps_pd(_mm_shuffle_ps(frames, frames, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    QUENVAR_LANE_OP static void StoreStereo(float* out, Float left, Float right)
    {
        _mm_storeu_ps(out, _mm_unpacklo_ps(left, right));
    }

    // The later lane of `older`, then the earlier of `newer`: a pair of frames moving on by one.
    QUENVAR_LANE_OP static Double ShiftIn(Double older, Double newer) { return _mm_shuffle_pd(older, newer, 1); }
    // The later lane in both.
    QUENVAR_LANE_OP static Double Later(Double v) { return _mm_unpackhi_pd(v, v); }

    // The detector's float vectors: all four floats, each operation one instruction.
    QUENVAR_LANE_OP static Float FirstOf(float v) { return _mm_set_ss(v); }
    QUENVAR_LANE_OP static Float AddFloats(Float a, Float b) { return _mm_add_ps(a, b); }
    QUENVAR_LANE_OP static Float SubFloats(Float a, Float b) { return _mm_sub_ps(a, b); }
    QUENVAR_LANE_OP static Float Abs(Float v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
    // a0, b0, a1, b1
    QUENVAR_LANE_OP static Float Interleave(Float a, Float b) { return _mm_unpacklo_ps(a, b); }
    // The two low floats as doubles, one to a lane.
    QUENVAR_LANE_OP static Double PairAcross(Float v) { return _mm_cvtps_pd(v); }
    // Four values in two vectors, rounded to float, to four floats (16-byte aligned).
    QUENVAR_LANE_OP static void StoreQuad(float* p, const Double (&v)[2])
    {
        _mm_store_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(v[0]), _mm_cvtpd_ps(v[1])));
    }

    // The low 32 bits of each 64-bit lane, as table indices.
    QUENVAR_LANE_OP static int LowIndex(Bits v) { return _mm_cvtsi128_si32(v); }
    QUENVAR_LANE_OP static int HighIndex(Bits v) { return _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)); }
};

static_assert(PairLaneType<Lanes> && VectorLaneType<Lanes>);

} // namespace sse2
} // namespace
