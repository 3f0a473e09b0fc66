#pragma once

#include <cstdint>

// ratio^exponent for the shaping gain, computed by the project itself so that every build
// (x86-64, i686, scalar, SIMD lanes) gets the same bits without depending on a C runtime.
// Within 1 ulp of the correctly rounded result; C's special cases for a positive base:
// 1^y = 1 and x^0 = 1 for any y and x (NaN included), inf^y = inf or 0, NaN gives NaN.
// The base is a ratio: positive. A base of 0 or below gives NaN.
//
// Method: ratio = 2^e * m. log2(m) = -log2(c) + log2(m * c), with c close to 1/m from a
// 128-entry table (m * c is exact, so z = m * c - 1 is exact and |z| < 2^-7.9) and
// log2(1 + z) = z / ln2 + a degree-7 series; the log is carried as a pair of doubles and
// multiplied by the exponent with exact partial products. Then 2^t = 2^(k/128) * 2^r with
// |r| <= 2^-8: a second 128-entry table and a degree-5 series. Both series are evaluated in
// Estrin's order (short dependency chains, so that consecutive powers overlap). Only IEEE additions,
// multiplications and bit operations, in a fixed order: no fused multiply-add, no libm.
double RatioPower(float ratio, double exponent);

struct RatioPowerLogEntry {
    double invCentre;
    double log2Hi;
    double log2Lo;
    double unused;
};

struct RatioPowerExpEntry {
    double hi;
    double lo;
};

inline constexpr int RatioPowerLogEntries = 128;
inline constexpr int RatioPowerExpEntries = 128;
extern const RatioPowerLogEntry RatioPowerLogTable[RatioPowerLogEntries];
extern const RatioPowerExpEntry RatioPowerExpTable[RatioPowerExpEntries];

namespace ratio_power {

// 1/ln2 split so that z * InvLn2Hi is exact (z has at most 32 significant bits).
inline constexpr double InvLn2Hi = 0x1.71547p+0;
inline constexpr double InvLn2Lo = 0x1.94ae0bf85ddf4p-22;
// log2(1 + z) - z/ln2 = z^2 * (A2 + A3 z + ... + A7 z^5), A_k = (-1)^(k+1) / (k ln2).
inline constexpr double A2 = -0x1.71547652b82fep-1;
inline constexpr double A3 = 0x1.ec709dc3a03fdp-2;
inline constexpr double A4 = -0x1.71547652b82fep-2;
inline constexpr double A5 = 0x1.2776c50ef9bfep-2;
inline constexpr double A6 = -0x1.ec709dc3a03fdp-3;
inline constexpr double A7 = 0x1.a61762a7aded9p-3;
// 2^r - 1 = r * (C1 + C2 r + ... + C5 r^4), C_k = ln2^k / k!.
inline constexpr double C1 = 0x1.62e42fefa39efp-1;
inline constexpr double C2 = 0x1.ebfbdff82c58fp-3;
inline constexpr double C3 = 0x1.c6b08d704a0c0p-5;
inline constexpr double C4 = 0x1.3b2ab6fba4e77p-7;
inline constexpr double C5 = 0x1.5d87fe78a6731p-10;

// Veltkamp's splitting constant: y = yHi + yLo with at most 26 significant bits each.
inline constexpr double SplitFactor = 134217729.0;
// The log's high part keeps 26 significant bits, so yHi * logHi is exact.
inline constexpr std::uint64_t LogHiMask = 0xFFFFFFFFF8000000ull;
// Adding this rounds t * 128 to an integer held in the low mantissa bits.
inline constexpr double RoundShift = 0x1.8p52;
inline constexpr std::uint64_t MantissaBits = 0x000FFFFFFFFFFFFFull;
inline constexpr std::uint64_t OneBits = 0x3FF0000000000000ull;
// e + 2^52 as a double, read from the exponent field: subtracting this gives e exactly.
inline constexpr std::uint64_t ExponentBias = 0x4330000000000000ull;
inline constexpr double ExponentOffset = 0x1p52 + 1023.0;
// Beyond this |t| the result may leave the normal range: the lanes take the careful path.
inline constexpr double FastRange = 1000.0;
// Exponents up to this size split without overflow and keep t far inside the integer range.
inline constexpr double LargestSplitExponent = 0x1p20;

// The exponent prepared once for many ratios.
struct SplitExponent {
    double y;
    double hi;
    double lo;
};

inline SplitExponent SplitOf(double y)
{
    const double c = SplitFactor * y;
    const double hi = c - (c - y);
    return SplitExponent{y, hi, y - hi};
}

} // namespace ratio_power
