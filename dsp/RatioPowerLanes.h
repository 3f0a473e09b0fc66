#pragma once

// The arithmetic of RatioPower, written once over a lane type L (dsp/kernels/*Lanes.h): one
// double for the scalar function itself, two with SSE2, four with AVX2. Every lane goes
// through the same IEEE operations in the same order, so each gives exactly the scalar
// function's bits. The special cases and the careful scaling near the ends of the range
// stay in the scalar function (RatioPower.cpp), and the lanes hand every lane that needs
// either to it.
//
// A file that includes this defines QUENVAR_KERNEL_TARGET first: the instructions its lane
// type needs. Everything here has internal linkage, so that code compiled for wider
// instructions stays in the file compiled for them.

#include "dsp/RatioPower.h"

#ifndef QUENVAR_KERNEL_TARGET
#error "QUENVAR_KERNEL_TARGET names the instruction set of the lane type in use"
#endif

namespace {
namespace kernels {

// The exponent prepared once for many bases.
template <class L>
struct PowerExponent {
    double exponent;
    typename L::Double y;
    typename L::Double hi;
    typename L::Double lo;
};

// Whether the lanes may take this exponent at all.
inline bool LaneExponentUsable(double y)
{
    return y != 0.0 && y >= -ratio_power::LargestSplitExponent && y <= ratio_power::LargestSplitExponent;
}

template <class L>
QUENVAR_KERNEL_TARGET inline PowerExponent<L> PrepareExponent(double exponent)
{
    const ratio_power::SplitExponent s = ratio_power::SplitOf(exponent);
    return PowerExponent<L>{exponent, L::Set(s.y), L::Set(s.hi), L::Set(s.lo)};
}

// log2(x) as s + logLo, for N vectors of positive finite bases (float values held as
// doubles), with an absolute error below 2^-68. x = 2^e * m, log2(m) = -log2(c) +
// log2(m * c) with c close to 1/m from the table, so that z = m * c - 1 is exact; log2(1 + z)
// = z / ln2 + a series in Estrin's order. The N vectors go through every step together: one
// power is a long chain of dependent operations, and N chains side by side keep the
// processor busy.
template <class L, int N>
QUENVAR_KERNEL_TARGET inline void
Log2Lanes(const typename L::Double (&x)[N], typename L::Double (&s)[N], typename L::Double (&logLo)[N])
{
    using namespace ratio_power;
    using D = typename L::Double;
    D e[N], m[N], invCentre[N], log2Hi[N], log2Lo[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const typename L::Bits bits = L::AsBits(x[k]);
        // e + 2^52 read from the exponent field, less 2^52 + 1023: e exactly.
        e[k] = L::Sub(L::AsDouble(L::OrBits(L::template ShiftRight<52>(bits), L::SetBits(ExponentBias))),
                      L::Set(ExponentOffset));
        m[k] = L::AsDouble(L::OrBits(L::AndBits(bits, L::SetBits(MantissaBits)), L::SetBits(OneBits)));
        L::GatherLog(L::AndBits(L::template ShiftRight<45>(bits), L::SetBits(127)), invCentre[k], log2Hi[k], log2Lo[k]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const D z = L::Sub(L::Mul(m[k], invCentre[k]), L::Set(1.0)); // both steps exact
        const D zHi = L::Mul(z, L::Set(InvLn2Hi));                   // exact
        // e + log2Hi: e is an integer at least as large, or 0.
        const D a = L::Add(e[k], log2Hi[k]);
        const D aLo = L::Sub(log2Hi[k], L::Sub(a, e[k]));
        // a + zHi, with its rounding error.
        s[k] = L::Add(a, zHi);
        const D sb = L::Sub(s[k], a);
        const D sLo = L::Add(L::Sub(a, L::Sub(s[k], sb)), L::Sub(zHi, sb));
        const D z2 = L::Mul(z, z);
        const D a23 = L::Add(L::Set(A2), L::Mul(z, L::Set(A3)));
        const D a45 = L::Add(L::Set(A4), L::Mul(z, L::Set(A5)));
        const D a67 = L::Add(L::Set(A6), L::Mul(z, L::Set(A7)));
        const D series = L::Mul(z2, L::Add(L::Add(a23, L::Mul(z2, a45)), L::Mul(L::Mul(z2, z2), a67)));
        logLo[k] = L::Add(L::Add(L::Add(L::Add(sLo, aLo), log2Lo[k]), L::Mul(z, L::Set(InvLn2Lo))), series);
    }
}

// 2^t for t = y * (s + logLo), the product formed with exact partial products (tHi its
// high part): t = k/128 + r with |r| <= 2^-8, 2^t = 2^(k/128) * 2^r from the second table and
// a series. The result is mantissa * 2^((k - k mod 128) / 128), k held in the low bits of
// kBits.
template <class L, int N>
QUENVAR_KERNEL_TARGET inline void
TwoToLanes(const PowerExponent<L>& y, const typename L::Double (&s)[N], const typename L::Double (&logLo)[N],
           typename L::Double (&tHi)[N], typename L::Bits (&kBits)[N], typename L::Double (&mantissa)[N])
{
    using namespace ratio_power;
    using D = typename L::Double;
    D r[N], tabHi[N], tabLo[N];
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        // The log's high part keeps 26 significant bits, so yHi * lHi is exact.
        const D lHi = L::BitAnd(s[k], L::AsDouble(L::SetBits(LogHiMask)));
        const D lLo = L::Sub(s[k], lHi);
        tHi[k] = L::Mul(y.hi, lHi);
        const D tLo = L::Add(L::Add(L::Mul(y.hi, lLo), L::Mul(y.lo, s[k])), L::Mul(y.y, logLo[k]));
        const D shifted = L::Add(L::Mul(tHi[k], L::Set(128.0)), L::Set(RoundShift));
        kBits[k] = L::AsBits(shifted);
        r[k] = L::Add(L::Sub(tHi[k], L::Mul(L::Sub(shifted, L::Set(RoundShift)), L::Set(0.0078125))), tLo);
        L::GatherExp(L::AndBits(kBits[k], L::SetBits(127)), tabHi[k], tabLo[k]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const D r2 = L::Mul(r[k], r[k]);
        const D c12 = L::Add(L::Set(C1), L::Mul(r[k], L::Set(C2)));
        const D c34 = L::Add(L::Set(C3), L::Mul(r[k], L::Set(C4)));
        const D p = L::Mul(r[k], L::Add(L::Add(c12, L::Mul(r2, c34)), L::Mul(L::Mul(r2, r2), L::Set(C5))));
        mantissa[k] = L::Add(tabHi[k], L::Add(tabLo[k], L::Mul(tabHi[k], p)));
    }
}

// The scaling by 2^((k - k mod 128) / 128) as an addition to the exponent field: exact while
// the result stays in the normal range (|tHi| <= FastRange).
template <class L>
QUENVAR_KERNEL_TARGET inline typename L::Double ScaledQuickly(typename L::Double mantissa, typename L::Bits kBits)
{
    const typename L::Bits scale = L::template ShiftLeft<45>(L::AndNotBits(L::SetBits(127), kBits));
    return L::AsDouble(L::AddBits(L::AsBits(mantissa), scale));
}

// RatioPower for N vectors of bases (float values held as doubles) and an exponent for which
// LaneExponentUsable holds. 1^y is exactly 1; a base that is not a finite positive number,
// or a result that may leave the normal range, goes to the scalar function.
template <class L, int N>
QUENVAR_KERNEL_TARGET inline void
RatioPowerLanes(const typename L::Double (&x)[N], const PowerExponent<L>& y, typename L::Double (&result)[N])
{
    using D = typename L::Double;
    D s[N], logLo[N], tHi[N], mantissa[N];
    typename L::Bits kBits[N];
    Log2Lanes<L, N>(x, s, logLo);
    TwoToLanes<L, N>(y, s, logLo, tHi, kBits, mantissa);
    const D one = L::Set(1.0);
#pragma GCC unroll 4
    for (int k = 0; k < N; ++k) {
        const typename L::Mask isOne = L::Equal(x[k], one);
        const D absT = L::BitAnd(tHi[k], L::AsDouble(L::SetBits(0x7FFFFFFFFFFFFFFFull)));
        const typename L::Mask usable =
            L::And(L::And(L::LessEqual(absT, L::Set(ratio_power::FastRange)), L::Greater(x[k], L::Set(0.0))),
                   L::Less(x[k], L::Set(0x1p128)));
        result[k] = L::Select(isOne, one, ScaledQuickly<L>(mantissa[k], kBits[k]));
        const int settled = L::LaneBits(L::Or(usable, isOne));
        if (settled != L::AllLanes) [[unlikely]] {
            alignas(32) double lanes[L::Width];
            alignas(32) double bases[L::Width];
            L::Store(lanes, result[k]);
            L::Store(bases, x[k]);
            for (int j = 0; j < L::Width; ++j) {
                if (!(settled & (1 << j))) lanes[j] = RatioPower(static_cast<float>(bases[j]), y.exponent);
            }
            result[k] = L::Load(lanes);
        }
    }
}

} // namespace kernels
} // namespace
