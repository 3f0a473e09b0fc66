// The project's power function against MPFR: its tables and constants, and its results
// within 1 ulp of the correctly rounded power over the ratios and exponents that occur.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "dsp/RatioPower.h"
#include "tests/support/ShaperFixture.h"
#include "tests/support/TestSignals.h"

namespace {

// A scratch MPFR number at a precision far beyond double's.
class Big {
public:
    explicit Big(mpfr_prec_t precision = 400) { mpfr_init2(v, precision); }
    ~Big() { mpfr_clear(v); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    mpfr_t v;
};

double Nearest(const mpfr_t x)
{
    return mpfr_get_d(x, MPFR_RNDN);
}

// The rest after the nearest double: the low half of a double-double.
double NearestRest(const mpfr_t x)
{
    Big rest;
    mpfr_sub_d(rest.v, x, Nearest(x), MPFR_RNDN);
    return Nearest(rest.v);
}

// x^y rounded once to the nearest double, with double's range and subnormals.
double CorrectlyRoundedPower(float x, double y)
{
    const mpfr_exp_t emin = mpfr_get_emin();
    const mpfr_exp_t emax = mpfr_get_emax();
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    Big base(53);
    Big exponent(53);
    Big result(53);
    mpfr_set_flt(base.v, x, MPFR_RNDN);
    mpfr_set_d(exponent.v, y, MPFR_RNDN);
    const int inexact = mpfr_pow(result.v, base.v, exponent.v, MPFR_RNDN);
    mpfr_subnormalize(result.v, inexact, MPFR_RNDN);
    const double r = Nearest(result.v);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    return r;
}

// Distance in representable doubles between two non-negative results.
std::uint64_t UlpDistance(double a, double b)
{
    const std::uint64_t x = std::bit_cast<std::uint64_t>(a);
    const std::uint64_t y = std::bit_cast<std::uint64_t>(b);
    return x > y ? x - y : y - x;
}

int SignificantBits(double x)
{
    const std::uint64_t m = std::bit_cast<std::uint64_t>(x) & 0x000FFFFFFFFFFFFFull;
    return m == 0 ? 1 : 53 - std::countr_zero(m);
}

TEST(RatioPower, TablesHoldCorrectlyRoundedValues)
{
    Big exact;
    for (int i = 0; i < RatioPowerLogEntries; ++i) {
        const RatioPowerLogEntry& e = RatioPowerLogTable[i];
        // Within 2^-17 of the inverse of the interval centre, on a 2^-16 grid.
        const double centre = 1.0 + (i + 0.5) / 128.0;
        EXPECT_LE(std::fabs(e.invCentre - 1.0 / centre), 0x1p-17) << i;
        EXPECT_EQ(std::fmod(e.invCentre, 0x1p-16), 0.0) << i;
        mpfr_set_d(exact.v, e.invCentre, MPFR_RNDN);
        mpfr_log2(exact.v, exact.v, MPFR_RNDN);
        mpfr_neg(exact.v, exact.v, MPFR_RNDN);
        EXPECT_EQ(e.log2Hi, Nearest(exact.v)) << i;
        EXPECT_EQ(e.log2Lo, NearestRest(exact.v)) << i;
    }
    for (int j = 0; j < RatioPowerExpEntries; ++j) {
        mpfr_set_d(exact.v, j / 128.0, MPFR_RNDN);
        mpfr_exp2(exact.v, exact.v, MPFR_RNDN);
        EXPECT_EQ(RatioPowerExpTable[j].hi, Nearest(exact.v)) << j;
        EXPECT_EQ(RatioPowerExpTable[j].lo, NearestRest(exact.v)) << j;
    }
}

TEST(RatioPower, SeriesCoefficientsAreTheNearestDoubles)
{
    using namespace ratio_power;
    Big ln2;
    Big v;
    mpfr_const_log2(ln2.v, MPFR_RNDN);
    // 1/ln2 in two parts: a short one for exact products, and the rest.
    mpfr_ui_div(v.v, 1, ln2.v, MPFR_RNDN);
    EXPECT_LE(SignificantBits(InvLn2Hi), 21);
    mpfr_sub_d(v.v, v.v, InvLn2Hi, MPFR_RNDN);
    EXPECT_EQ(InvLn2Lo, Nearest(v.v));
    const double logSeries[] = {A2, A3, A4, A5, A6, A7};
    for (int k = 2; k <= 7; ++k) {
        mpfr_mul_ui(v.v, ln2.v, k, MPFR_RNDN);
        mpfr_si_div(v.v, k % 2 == 0 ? -1 : 1, v.v, MPFR_RNDN);
        EXPECT_EQ(logSeries[k - 2], Nearest(v.v)) << "A" << k;
    }
    const double expSeries[] = {C1, C2, C3, C4, C5};
    Big factorial;
    for (int k = 1; k <= 5; ++k) {
        mpfr_pow_ui(v.v, ln2.v, k, MPFR_RNDN);
        mpfr_fac_ui(factorial.v, k, MPFR_RNDN);
        mpfr_div(v.v, v.v, factorial.v, MPFR_RNDN);
        EXPECT_EQ(expSeries[k - 1], Nearest(v.v)) << "C" << k;
    }
}

// Every exponent the Attack and Sustain parameters produce, and more across -13..13.
std::vector<double> Exponents()
{
    std::set<double> set;
    TestShaper m;
    m.Start();
    for (int v = 0; v <= 128; ++v) {
        m.Deliver({{ControlId::Attack, v}, {ControlId::Sustain, v}});
        set.insert(m->attackAmount);
        set.insert(m->sustainAmount);
    }
    for (double y : {1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 13.0, -13.0, 1e-9, -1e-9, 3.0, 1.0 / 3.0}) set.insert(y);
    Noise noise(77);
    for (int i = 0; i < 200; ++i) set.insert(noise.Next() * 13.0);
    set.erase(0.0);
    return {set.begin(), set.end()};
}

// Ratios just above 1, across 1..1000 and up to the largest float, at table boundaries.
std::vector<float> Ratios()
{
    std::vector<float> r;
    r.reserve(40 + 2 * 128 + 127 + 800 + 300 + 1); // what the loops below add
    float x = 1.0f;
    for (int k = 0; k < 40; ++k) r.push_back(x = std::nextafter(x, 2.0f));
    for (int i = 0; i < 128; ++i) {
        const float edge = 1.0f + static_cast<float>(i) / 128.0f;
        r.push_back(std::nextafter(edge, 0.0f));
        r.push_back(std::nextafter(edge, 4.0f));
    }
    for (int e = 1; e <= 127; ++e) r.push_back(std::ldexp(1.0f, e));
    Noise noise(78);
    for (int i = 0; i < 800; ++i) r.push_back(static_cast<float>(std::pow(1000.0, 0.5 * (noise.Next() + 1.0))));
    for (int i = 0; i < 300; ++i) r.push_back(static_cast<float>(std::exp2(64.0 * (noise.Next() + 1.0))));
    r.push_back(std::numeric_limits<float>::max());
    std::erase(r, 1.0f);
    return r;
}

TEST(RatioPower, WithinOneUlpOfTheCorrectlyRoundedPower)
{
    const std::vector<double> exponents = Exponents();
    const std::vector<float> ratios = Ratios();
    long checked = 0;
    long exact = 0;
    long failures = 0;
    for (double y : exponents) {
        for (float x : ratios) {
            const double expected = CorrectlyRoundedPower(x, y);
            const double actual = RatioPower(x, y);
            ++checked;
            if (actual == expected) {
                ++exact;
            } else if (!(UlpDistance(actual, expected) <= 1) && ++failures <= 10) {
                ADD_FAILURE() << std::hexfloat << x << " ^ " << y << " = " << actual << ", correctly rounded "
                              << expected;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // How often the last bit differs from the correctly rounded one, for the record.
    RecordProperty("correctly_rounded_per_million",
                   static_cast<int>(static_cast<double>(exact) * 1000000.0 / static_cast<double>(checked)));
    std::printf("RatioPower: %ld of %ld results correctly rounded, the rest within 1 ulp\n", exact, checked);
}

TEST(RatioPower, SpecialCasesFollowTheCStandard)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double dinf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RatioPower(1.0f, 0.7), 1.0);
    EXPECT_EQ(RatioPower(1.0f, std::nan("")), 1.0);
    EXPECT_EQ(RatioPower(1.0f, dinf), 1.0);
    EXPECT_EQ(RatioPower(nan, 0.0), 1.0);
    EXPECT_EQ(RatioPower(nan, -0.0), 1.0);
    EXPECT_EQ(RatioPower(inf, 0.0), 1.0);
    EXPECT_EQ(RatioPower(3.5f, -0.0), 1.0);
    EXPECT_TRUE(std::isnan(RatioPower(nan, 0.7)));
    EXPECT_TRUE(std::isnan(RatioPower(3.5f, std::nan(""))));
    EXPECT_EQ(RatioPower(inf, 0.7), dinf);
    EXPECT_EQ(RatioPower(inf, -0.7), 0.0);
    EXPECT_EQ(RatioPower(2.0f, dinf), dinf);
    EXPECT_EQ(RatioPower(2.0f, -dinf), 0.0);
    EXPECT_EQ(RatioPower(2.0f, 1e300), dinf);
    EXPECT_EQ(RatioPower(2.0f, -1e300), 0.0);
    // Exact powers of two stay exact, up to the ends of the range.
    EXPECT_EQ(RatioPower(2.0f, 10.0), 1024.0);
    EXPECT_EQ(RatioPower(2.0f, -1074.0), std::ldexp(1.0, -1074));
    EXPECT_EQ(RatioPower(2.0f, -1075.5), 0.0);
    EXPECT_EQ(RatioPower(2.0f, 1023.0), std::ldexp(1.0, 1023));
    EXPECT_EQ(RatioPower(2.0f, 1024.0), dinf);
    EXPECT_EQ(RatioPower(4.0f, 0.5), 2.0);
}

TEST(RatioPower, WithinOneUlpNearTheEndsOfTheRange)
{
    // Results around the overflow threshold and through the subnormals.
    Noise noise(79);
    long failures = 0;
    for (int i = 0; i < 20000; ++i) {
        const float x = static_cast<float>(1.0 + 1000.0 * (noise.Next() + 1.0));
        const double l = std::log2(static_cast<double>(x));
        const double target = i % 2 == 0 ? 1020.0 + 8.0 * noise.Next() : -1040.0 + 40.0 * noise.Next();
        const double y = target / l;
        const double expected = CorrectlyRoundedPower(x, y);
        const double actual = RatioPower(x, y);
        if (!(actual == expected || UlpDistance(actual, expected) <= 1) && ++failures <= 10) {
            ADD_FAILURE() << std::hexfloat << x << " ^ " << y << " = " << actual << ", correctly rounded " << expected;
        }
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
