/*
 * The scalar power, which also serves the SIMD lanes as their fallback. Special operands are
 * settled first, then the shared lane arithmetic runs at a width of one, and the size of the
 * base-2 exponent tHi picks the quick scaling, the careful one, or plain infinity or zero.
 */
#include "dsp/RatioPower.h"

#include <bit>
#include <cmath>
#include <limits>

#define QUENVAR_KERNEL_TARGET
#include "dsp/RatioPowerLanes.h"
#include "dsp/kernels/ScalarLanes.h"

using namespace ratio_power;

namespace {

using Lane = scalar::Lanes;

// Near the ends of the range: scale in two exact-exponent steps, so that only the last one
// rounds (into the subnormals, or to infinity).
double ScaledCarefully(double mantissa, std::uint64_t kBits)
{
    // RoundShift's low bits are zero, so the difference of the bit patterns is the signed integer
    // k.
    const std::int64_t k = static_cast<std::int64_t>(kBits - std::bit_cast<std::uint64_t>(RoundShift));
    // Rounds down for negative k too: t = -1030.5 gives k = -131904, whose low seven bits are 64,
    // so scale is -1031, split below into -515 and -516. One factor of 2^-1031 would not fit a
    // normal exponent field.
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
    // Has to precede the NaN test, since 1^NaN and NaN^0 are both 1.
    if (ratio == 1.0f || exponent == 0.0) return 1.0;
    if (std::isnan(ratio) || std::isnan(exponent) || !(ratio > 0.0f)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (std::isinf(ratio)) return exponent > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;

    // As a double even a subnormal float has a normal exponent field, which Log2Lanes relies on.
    const double x[1] = {ratio};
    double logHi[1];
    double logLo[1];
    kernels::Log2Lanes<Lane, 1>(x, logHi, logLo);
    if (!(std::fabs(exponent) <= LargestSplitExponent)) {
        // Far beyond the range for any ratio other than 1 (|log2| >= 2^-24 here).
        return (exponent > 0.0) == (logHi[0] > 0.0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    double tHi[1];
    std::uint64_t kBits[1];
    double mantissa[1];
    kernels::TwoToLanes<Lane, 1>(kernels::PrepareExponent<Lane>(exponent), logHi, logLo, tHi, kBits, mantissa);
    if (std::fabs(tHi[0]) <= FastRange) return kernels::ScaledQuickly<Lane>(mantissa[0], kBits[0]);
    if (!(std::fabs(tHi[0]) < 2.0 * FastRange)) {
        return tHi[0] > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return ScaledCarefully(mantissa[0], kBits[0]);
}
