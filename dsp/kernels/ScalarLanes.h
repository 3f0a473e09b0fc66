#pragma once

// One double lane: the lane type of the scalar kernel set and of the power function itself,
// and the one the vector sets take for the frames after their last full vector. Each
// operation is the plain C++ operation on one value.

#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/DelayLine.h"
#include "dsp/RatioPower.h"
#include "dsp/kernels/LaneOps.h"

// An empty step on v in a register: the branch around it stays a branch (no max or select
// instruction).
#if defined(__x86_64__) || defined(__i386__)
#define QUENVAR_KEEP_BRANCH(v) asm("" : "+x"(v))
#else
#define QUENVAR_KEEP_BRANCH(v) static_cast<void>(v)
#endif

namespace {
namespace scalar {

struct Lanes {
    static constexpr int Width = 1;
    using Double = double;
    using Bits = std::uint64_t;
    using Float = float;
    using Mask = bool;
    static constexpr int AllLanes = 1;

    QUENVAR_LANE_OP static Double Set(double v) { return v; }
    QUENVAR_LANE_OP static Bits SetBits(std::uint64_t b) { return b; }
    QUENVAR_LANE_OP static Float SetFloat(float v) { return v; }

    QUENVAR_LANE_OP static Double Add(Double a, Double b) { return a + b; }
    QUENVAR_LANE_OP static Double Sub(Double a, Double b) { return a - b; }
    QUENVAR_LANE_OP static Double Mul(Double a, Double b) { return a * b; }
    QUENVAR_LANE_OP static Double Div(Double a, Double b) { return a / b; }
    // As the vector instructions: the second operand when either is NaN.
    // As the vector instructions, but as a branch: on a follower's level, which the input
    // rarely passes, a predicted branch is shorter than a max instruction on the chain.
    QUENVAR_LANE_OP static Double Max(Double a, Double b)
    {
        if (a > b) [[unlikely]] {
            QUENVAR_KEEP_BRANCH(a);
            return a;
        }
        return b;
    }
    QUENVAR_LANE_OP static Float Max(Float a, Float b) { return a > b ? a : b; }

    QUENVAR_LANE_OP static Mask Less(Double a, Double b) { return a < b; }
    QUENVAR_LANE_OP static Mask LessEqual(Double a, Double b) { return a <= b; }
    QUENVAR_LANE_OP static Mask Greater(Double a, Double b) { return a > b; }
    QUENVAR_LANE_OP static Mask Equal(Double a, Double b) { return a == b; }
    QUENVAR_LANE_OP static Mask And(Mask a, Mask b) { return a && b; }
    QUENVAR_LANE_OP static Mask Or(Mask a, Mask b) { return a || b; }
    QUENVAR_LANE_OP static int LaneBits(Mask m) { return m ? 1 : 0; }
    // Lanes where a holds the very bits of b (0 and -0 differ, a NaN can match).
    QUENVAR_LANE_OP static Mask EqualBits(Double a, Double b)
    {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }
    QUENVAR_LANE_OP static Double Select(Mask m, Double a, Double b) { return m ? a : b; }

    QUENVAR_LANE_OP static Bits AsBits(Double v) { return std::bit_cast<Bits>(v); }
    QUENVAR_LANE_OP static Double AsDouble(Bits b) { return std::bit_cast<Double>(b); }
    QUENVAR_LANE_OP static Double BitAnd(Double a, Double b) { return AsDouble(AsBits(a) & AsBits(b)); }
    QUENVAR_LANE_OP static Bits AndBits(Bits a, Bits b) { return a & b; }
    QUENVAR_LANE_OP static Bits OrBits(Bits a, Bits b) { return a | b; }
    // ~a & b
    QUENVAR_LANE_OP static Bits AndNotBits(Bits a, Bits b) { return ~a & b; }
    QUENVAR_LANE_OP static Bits AddBits(Bits a, Bits b) { return a + b; }
    template <int N>
    QUENVAR_LANE_OP static Bits ShiftRight(Bits b)
    {
        return b >> N;
    }
    template <int N>
    QUENVAR_LANE_OP static Bits ShiftLeft(Bits b)
    {
        return b << N;
    }

    QUENVAR_LANE_OP static Float ToFloat(Double v) { return static_cast<float>(v); }
    QUENVAR_LANE_OP static Double ToDouble(Float v) { return v; }
    // The value after being stored into a float and read back.
    QUENVAR_LANE_OP static Double RoundToFloat(Double v) { return static_cast<float>(v); }
    QUENVAR_LANE_OP static Float Abs(Float v) { return std::fabs(v); }
    QUENVAR_LANE_OP static Float AddFloats(Float a, Float b) { return a + b; }
    QUENVAR_LANE_OP static Float SubFloats(Float a, Float b) { return a - b; }
    // Watching values for infinities and NaN: x - x is 0 for a finite x, NaN otherwise, and
    // `seen` (0 at first) takes in those of a and b; then whether it is NaN in a lane.
    QUENVAR_LANE_OP static Float NoteNotFinite(Float seen, Float a) { return seen + (a - a); }
    QUENVAR_LANE_OP static Float NoteNotFinite(Float seen, Float a, Float b) { return (seen + (a - a)) + (b - b); }
    QUENVAR_LANE_OP static bool AnyNotFinite(Float seen) { return std::isnan(seen); }

    QUENVAR_LANE_OP static Double Load(const double* p) { return *p; }
    // Width values, each read on its own (so that values just stored one by one need not be
    // read back as a whole).
    QUENVAR_LANE_OP static Double FromValues(const double* v) { return v[0]; }
    QUENVAR_LANE_OP static void Store(double* p, Double v) { *p = v; }
    QUENVAR_LANE_OP static Double LoadFloats(const float* p) { return *p; }
    QUENVAR_LANE_OP static void StoreFloats(float* p, Float v) { *p = v; }

    // Row `index` of the power function's tables, column by column.
    QUENVAR_LANE_OP static void GatherLog(Bits index, Double& invCentre, Double& log2Hi, Double& log2Lo)
    {
        const RatioPowerLogEntry& e = RatioPowerLogTable[index];
        invCentre = e.invCentre;
        log2Hi = e.log2Hi;
        log2Lo = e.log2Lo;
    }
    QUENVAR_LANE_OP static void GatherExp(Bits index, Double& hi, Double& lo)
    {
        const RatioPowerExpEntry& e = RatioPowerExpTable[index];
        hi = e.hi;
        lo = e.lo;
    }

    // The four smoother outputs of a frame (stored side by side), one value each.
    QUENVAR_LANE_OP static void LoadSmoothed(const float* p, Double (&s)[4])
    {
        for (int k = 0; k < 4; ++k) s[k] = p[k];
    }
    // A stereo frame: its left sample as it is, and both as doubles.
    QUENVAR_LANE_OP static void LoadStereo(const StereoFrame* f, Float& left, Double& leftIn, Double& rightIn)
    {
        left = f->left;
        leftIn = f->left;
        rightIn = f->right;
    }
    QUENVAR_LANE_OP static void StoreStereo(float* out, Float left, Float right)
    {
        out[0] = left;
        out[1] = right;
    }
};

static_assert(LaneType<Lanes>);

} // namespace scalar
} // namespace
