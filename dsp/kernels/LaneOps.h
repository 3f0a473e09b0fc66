#pragma once

#include <concepts>
#include <cstdint>

#include "dsp/DelayLine.h"
#include "dsp/RatioPower.h"

// What the lane types share: every operation of a lane type is forced inline, so that the
// code written once over the lane type compiles to the instructions it names and no call.

#define QUENVAR_LANE_OP [[gnu::always_inline]]
// The same for what the kernel sets do per frame or per vector: a call would cost more than
// the work, and would keep the chains of the transformers and of the detector, meant to
// overlap, apart.
#define QUENVAR_INLINE [[gnu::always_inline]]

// The AVX2 set enables AVX2 function by function. A whole file compiled with -mavx2 would
// also compile the standard library's inline templates it uses (std::copy_n, std::min, ...)
// with AVX encodings, and the linker keeps one copy of each such template for the whole
// program: the SSE2 set, on a CPU without AVX2, could end up calling it.
#define QUENVAR_AVX2 __attribute__((target("avx2")))
#define QUENVAR_AVX2_LANE_OP __attribute__((always_inline, target("avx2")))

// The interface of a lane type, as the code written once over it takes it: a set's lane
// type must meet it, and a new one learns from the compiler what it lacks. Each operation is
// one IEEE operation per lane (or a move of bits), forced inline, in the same order as the
// scalar lane type's, so that every lane gives the scalar bits.

// The shaping (Shaping.h), the power function (RatioPowerLanes.h) and the blocks' steps
// (BlockLanes.h): Width lanes of double, with their masks, bits and floats.
template <class L>
concept LaneType = requires(typename L::Double d, typename L::Bits b, typename L::Float f, typename L::Mask m,
                            double* out, const double* in, float* outFloats, const float* inFloats,
                            const StereoFrame* frames, typename L::Double (&smoothed)[4])
{
    requires L::Width >= 1 && 4 % L::Width == 0;
    {
        L::AllLanes
        } -> std::convertible_to<int>;
    {
        L::Set(1.0)
        } -> std::same_as<typename L::Double>;
    {
        L::SetBits(std::uint64_t{1})
        } -> std::same_as<typename L::Bits>;
    {
        L::SetFloat(1.0f)
        } -> std::same_as<typename L::Float>;
    {
        L::Add(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::Sub(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::Mul(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::Div(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::Max(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::Max(f, f)
        } -> std::same_as<typename L::Float>;
    {
        L::Less(d, d)
        } -> std::same_as<typename L::Mask>;
    {
        L::LessEqual(d, d)
        } -> std::same_as<typename L::Mask>;
    {
        L::Greater(d, d)
        } -> std::same_as<typename L::Mask>;
    {
        L::Equal(d, d)
        } -> std::same_as<typename L::Mask>;
    {
        L::EqualBits(d, d)
        } -> std::same_as<typename L::Mask>;
    {
        L::And(m, m)
        } -> std::same_as<typename L::Mask>;
    {
        L::Or(m, m)
        } -> std::same_as<typename L::Mask>;
    {
        L::LaneBits(m)
        } -> std::same_as<int>;
    {
        L::Select(m, d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::AsBits(d)
        } -> std::same_as<typename L::Bits>;
    {
        L::AsDouble(b)
        } -> std::same_as<typename L::Double>;
    {
        L::BitAnd(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::AndBits(b, b)
        } -> std::same_as<typename L::Bits>;
    {
        L::OrBits(b, b)
        } -> std::same_as<typename L::Bits>;
    {
        L::AndNotBits(b, b)
        } -> std::same_as<typename L::Bits>;
    {
        L::AddBits(b, b)
        } -> std::same_as<typename L::Bits>;
    {
        L::template ShiftRight<1>(b)
        } -> std::same_as<typename L::Bits>;
    {
        L::template ShiftLeft<1>(b)
        } -> std::same_as<typename L::Bits>;
    {
        L::ToFloat(d)
        } -> std::same_as<typename L::Float>;
    {
        L::ToDouble(f)
        } -> std::same_as<typename L::Double>;
    {
        L::RoundToFloat(d)
        } -> std::same_as<typename L::Double>;
    {
        L::NoteNotFinite(f, f)
        } -> std::same_as<typename L::Float>;
    {
        L::NoteNotFinite(f, f, f)
        } -> std::same_as<typename L::Float>;
    {
        L::AnyNotFinite(f)
        } -> std::same_as<bool>;
    {
        L::Load(in)
        } -> std::same_as<typename L::Double>;
    {
        L::FromValues(in)
        } -> std::same_as<typename L::Double>;
    L::Store(out, d);
    {
        L::LoadFloats(inFloats)
        } -> std::same_as<typename L::Double>;
    L::StoreFloats(outFloats, f);
    L::GatherLog(b, d, d, d);
    L::GatherExp(b, d, d);
    L::LoadSmoothed(inFloats, smoothed);
    L::LoadStereo(frames, f, d, d);
    L::StoreStereo(outFloats, f, f);
};

// The lane type of a vector set's detector (Detection.h) as well: pairs of frames moving
// through the allpass pipeline, and the four smoothers in 4 / Width vectors.
template <class L>
concept VectorLaneType = LaneType<L> &&
    requires(typename L::Double d, typename L::Float f, float* outFloats,
             const typename L::Double (&quad)[4 / L::Width])
{
    {
        L::ShiftIn(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::PairAcross(f)
        } -> std::same_as<typename L::Double>;
    L::StoreQuad(outFloats, quad);
};

// Two lanes, for what holds two values in the detector: the followers' inputs, a pair of
// followers or high-pass filters, the transformers' magnitudes.
template <class L>
concept PairLaneType = LaneType<L> && L::Width == 2 &&
                       requires(typename L::Double d, typename L::Float f, const float* inFloats)
{
    {
        L::LoadTwoFloats(inFloats)
        } -> std::same_as<typename L::Float>;
    {
        L::FirstOf(1.0f)
        } -> std::same_as<typename L::Float>;
    {
        L::Abs(f)
        } -> std::same_as<typename L::Float>;
    {
        L::AddFloats(f, f)
        } -> std::same_as<typename L::Float>;
    {
        L::SubFloats(f, f)
        } -> std::same_as<typename L::Float>;
    {
        L::Interleave(f, f)
        } -> std::same_as<typename L::Float>;
    {
        L::ShiftIn(d, d)
        } -> std::same_as<typename L::Double>;
    {
        L::Later(d)
        } -> std::same_as<typename L::Double>;
    {
        L::Sqrt(d)
        } -> std::same_as<typename L::Double>;
};
