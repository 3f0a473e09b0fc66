#pragma once

// Small SSE2 helpers for the processing kernels: two double lanes, and the float rounding
// that every stored value goes through. Each helper is one IEEE operation per lane or a
// bit operation, so lanes give the bits that scalar code gives.

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace sse2 {

// The value a lane would have after being stored into a float and read back.
inline __m128d RoundToFloat(__m128d v)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

// mask ? a : b, lane by lane (mask lanes all ones or all zeros).
inline __m128d Select(__m128d mask, __m128d a, __m128d b)
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

inline __m128 Select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Two consecutive floats as two double lanes.
inline __m128d LoadTwo(const float* p)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Two float lanes (the low half of v) to two consecutive floats.
inline void StoreTwo(float* p, __m128 v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
}

inline __m128 LoadTwoFloats(const float* p)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline double Low(__m128d v)
{
    return _mm_cvtsd_f64(v);
}

inline double High(__m128d v)
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

inline float LowFloat(__m128 v)
{
    return _mm_cvtss_f32(v);
}

inline float SecondFloat(__m128 v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
}

// The low 32 bits of each 64-bit lane, as table indices.
inline int LowIndex(__m128i v)
{
    return _mm_cvtsi128_si32(v);
}

inline int HighIndex(__m128i v)
{
    return _mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v));
}

inline __m128i Bits(std::uint64_t b)
{
    return _mm_set1_epi64x(static_cast<long long>(b));
}

inline __m128d AsDouble(__m128i v)
{
    return _mm_castsi128_pd(v);
}

inline __m128i AsBits(__m128d v)
{
    return _mm_castpd_si128(v);
}

} // namespace sse2
