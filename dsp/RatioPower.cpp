#include "dsp/RatioPower.h"

#include <bit>
#include <cmath>
#include <limits>

using namespace ratio_power;

namespace {

struct LogPair {
    double hi;
    double lo;
};

// log2(x) for a positive finite x, as hi + lo with an absolute error below 2^-68.
LogPair Log2(double x)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const double e = std::bit_cast<double>((bits >> 52) | ExponentBias) - ExponentOffset;
    const double m = std::bit_cast<double>((bits & MantissaBits) | OneBits);
    const RatioPowerLogEntry& c = RatioPowerLogTable[(bits >> 45) & 127];

    const double z = m * c.invCentre - 1.0;  // both steps exact
    const double zHi = z * InvLn2Hi;          // exact
    // e + log2Hi: e is an integer at least as large, or 0.
    const double a = e + c.log2Hi;
    const double aLo = c.log2Hi - (a - e);
    // a + zHi, with its rounding error.
    const double s = a + zHi;
    const double sb = s - a;
    const double sLo = (a - (s - sb)) + (zHi - sb);
    // The series in Estrin's order: short chains, so that many powers overlap.
    const double z2 = z * z;
    const double series = z2 * (((A2 + z * A3) + z2 * (A4 + z * A5)) + (z2 * z2) * (A6 + z * A7));
    return LogPair{s, (((sLo + aLo) + c.log2Lo) + z * InvLn2Lo) + series};
}

struct Product {
    double hi;
    double lo;
};

Product Times(const SplitExponent& y, const LogPair& l)
{
    const double lHi = std::bit_cast<double>(std::bit_cast<std::uint64_t>(l.hi) & LogHiMask);
    const double lLo = l.hi - lHi;
    return Product{y.hi * lHi, ((y.hi * lLo + y.lo * l.hi) + y.y * l.lo)};
}

double TwoTo(const Product& t)
{
    const double shifted = t.hi * 128.0 + RoundShift;
    const std::uint64_t kBits = std::bit_cast<std::uint64_t>(shifted);
    const double r = (t.hi - (shifted - RoundShift) * 0.0078125) + t.lo;
    const RatioPowerExpEntry& te = RatioPowerExpTable[kBits & 127];
    const double r2 = r * r;
    const double p = r * (((C1 + r * C2) + r2 * (C3 + r * C4)) + (r2 * r2) * C5);
    const double mantissa = te.hi + (te.lo + te.hi * p);
    if (std::fabs(t.hi) <= FastRange) {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(mantissa) + ((kBits & ~std::uint64_t{127}) << 45));
    }
    if (!(std::fabs(t.hi) < 2.0 * FastRange)) {
        return t.hi > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // Near the ends of the range: scale in two exact-exponent steps, so that only the last
    // one rounds (into the subnormals, or to infinity).
    const std::int64_t k = static_cast<std::int64_t>(kBits - std::bit_cast<std::uint64_t>(RoundShift));
    const std::int64_t scale = (k - static_cast<std::int64_t>(kBits & 127)) / 128;
    const std::int64_t first = scale / 2;
    const std::int64_t second = scale - first;
    const double f = std::bit_cast<double>(static_cast<std::uint64_t>(first + 1023) << 52);
    const double g = std::bit_cast<double>(static_cast<std::uint64_t>(second + 1023) << 52);
    return (mantissa * f) * g;
}

} // namespace

double RatioPower(float ratio, double exponent)
{
    if (ratio == 1.0f || exponent == 0.0) return 1.0;
    if (std::isnan(ratio) || std::isnan(exponent) || !(ratio > 0.0f)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (std::isinf(ratio)) return exponent > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;

    const LogPair l = Log2(ratio);
    if (!(std::fabs(exponent) <= LargestSplitExponent)) {
        // Far beyond the range for any ratio other than 1 (|log2| >= 2^-24 here).
        return (exponent > 0.0) == (l.hi > 0.0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return TwoTo(Times(SplitOf(exponent), l));
}
