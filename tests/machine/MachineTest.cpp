// Construction, parameter update and sample-rate setup of the machine, against the
// documented figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include "tests/support/MachineFixture.h"
#include "tests/support/ShaperState.h"

namespace {

// Checks the machine's members directly rather than its sound: the values it is built with, what
// parameter bytes turn into, what a sample rate turns into, and what a reset leaves alone. Bytes
// go in through Deliver and rates through SetRate or InitProcessing; the results are read from the
// shaper. Construction leaves provisional filter coefficients and a delay of 1; the working ones
// appear once InitProcessing has run. Floating-point figures are compared for exact equality, so
// even reordering the arithmetic in the machine can fail a test.
TEST(Machine, ConstructionValues)
{
    TestMachine m;
    EXPECT_EQ(m->globalValuesPtr, &m->globals);
    EXPECT_EQ(m->hostMixer, nullptr);
    // Not 0, the value the counter has while input is flowing.
    EXPECT_EQ(m->shaper.tailCounter, 32768);
    EXPECT_EQ(m->shaper.bypassMode, 0);
    EXPECT_EQ(m->analyzerFlags, 3);
    EXPECT_EQ(m->shaper.analyzer.analyzerCountdown, 0);
    EXPECT_EQ(m->shaper.analyzer.ringWrite.load(), 0);
    EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 0);
    EXPECT_EQ(m->analyzerWindow, nullptr);
    // what the parameter defaults would give, so early processing passes audio unchanged
    EXPECT_EQ(m->shaper.masterGain, 1.0);
    EXPECT_EQ(m->shaper.attackAmount, 0.0);
    EXPECT_EQ(m->shaper.sustainAmount, 0.0);
    const DetectorTuning& t = m->shaper.tuning;
    const double tuning[8] = {t.attackFastCutoff, t.sustainFastCutoff, t.attackSlowCutoff, t.sustainSlowCutoff,
                              t.attackRelease,    t.attackAttack,      t.sustainRelease,   t.sustainAttack};
    // Same order as the array above. The first four are cutoffs in Hz; the last four are follower
    // times in samples at 44100 Hz, which InitProcessing rescales for other rates.
    const double expected[8] = {50, 20, 4, 0.6, 1000, 50, 3700, 50};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(tuning[k], expected[k]) << k;

    for (const PeakFollower& f : m->shaper.followers) {
        EXPECT_EQ(f.sampleRate, 44100.0);
        EXPECT_EQ(f.attackCoef, 1.0);
        EXPECT_EQ(f.releaseCoef, 1.0);
        EXPECT_EQ(f.level, 0.0f);
    }
    // The provisional pole is that of 1000 Hz at 44100 Hz: exp(-6.283185308 / 44100 * 1000) =
    // 0.8672. The tuning's own cutoffs do not reach these filters until InitProcessing runs.
    for (const OnePoleSmoother& s : m->shaper.smoothers) {
        EXPECT_EQ(s.sampleRate, 44100.0);
        EXPECT_EQ(s.cutoff, 1000.0);
        EXPECT_EQ(s.coef, 0.8672084907729116);
        EXPECT_EQ(s.state, 0.0);
    }
    for (const HighPassFilter& h : m->shaper.highPass) {
        EXPECT_EQ(h.coef, 0.8672084907729116);
        // The gain is (1 + coef) / 2, here (1 + 0.8672) / 2 = 0.9336; the same relation holds for
        // the 160 Hz values after InitProcessing.
        EXPECT_EQ(h.gain, 0.9336042453864558);
        EXPECT_EQ(h.prevIn, 0.0);
        EXPECT_EQ(h.prevOut, 0.0);
    }
    // The two channels must start with identical all-pass sections, coefficients and state alike,
    // or left and right would be shaped differently. One coefficient from each path is then pinned
    // to its exact float.
    EXPECT_EQ(std::memcmp(m->shaper.hilbert[0].pathA, m->shaper.hilbert[1].pathA, sizeof m->shaper.hilbert[0].pathA),
              0);
    EXPECT_EQ(std::memcmp(m->shaper.hilbert[0].pathB, m->shaper.hilbert[1].pathB, sizeof m->shaper.hilbert[0].pathB),
              0);
    EXPECT_EQ(m->shaper.hilbert[0].pathA[0].coef, 0.4794008731842041f);
    EXPECT_EQ(m->shaper.hilbert[0].pathB[3].coef, 0.9905991554260254f);

    EXPECT_EQ(m->shaper.delayMono.delay, 1);
    EXPECT_EQ(m->shaper.delayStereo.delay, 1);
    EXPECT_EQ(m->shaper.delayMono.writePos, 0);
    for (float s : m->shaper.delayMono.buffer) ASSERT_EQ(s, 0.0f);
    for (const StereoFrame& f : m->shaper.delayStereo.buffer) ASSERT_TRUE(f.left == 0.0f && f.right == 0.0f);
    for (const AnalyzerColumn& c : m->shaper.analyzer.analyzerRing.columns) ASSERT_EQ(c.attackRatio, 0.0f);
}

TEST(Machine, MachinesAreIndependent)
{
    TestMachine a, b;
    // Byte 0 takes a's gain down to about 0.063, so a value shared between the machines would show
    // in b.
    a.Deliver({{MasterGainParam, 0}});
    EXPECT_EQ(b->shaper.masterGain, 1.0);
    EXPECT_NE(a->globalValuesPtr, b->globalValuesPtr);
}

// One byte delivered to a new machine, and the one member it should set.
struct ParameterCase {
    int index;
    int value;
    // Picks the member to check and returns it as a double, so that integers such as the bypass
    // mode fit the same table.
    std::function<double(TransientMachine&)> member;
    double expected;
};

// Expected values follow a curve for each parameter. Gain is 0.375 dB a step around 64: byte 0
// gives -24 dB, or 0.0631. With x = (byte - 64) / 64, attack is x squared above the centre and -2
// times x squared below it: byte 96 gives 0.25, byte 32 gives -0.5. Sustain is square above the
// centre but cubic below it, so halving the distance from 64 divides the value by 4 on one side
// and by 8 on the other.
TEST(ApplyParameters, ByteToValue)
{
    auto gain = [](TransientMachine& m) { return m.shaper.masterGain; };
    auto attack = [](TransientMachine& m) { return m.shaper.attackAmount; };
    auto sustain = [](TransientMachine& m) { return m.shaper.sustainAmount; };
    auto bypass = [](TransientMachine& m) { return double(m.shaper.bypassMode); };
    // A shape byte lands in three places that must agree: the tuning, the slow smoother's cutoff
    // and its coefficient. Smoother 2 belongs to attack, smoother 3 to sustain. The cutoff falls
    // geometrically over the range: attack goes from 10 Hz at byte 0 to 3 Hz at byte 128, with the
    // square root of 30, 5.477, at byte 64.
    auto tuning2 = [](TransientMachine& m) { return m.shaper.tuning.attackSlowCutoff; };
    auto cutoff2 = [](TransientMachine& m) { return m.shaper.smoothers[2].cutoff; };
    auto coef2 = [](TransientMachine& m) { return m.shaper.smoothers[2].coef; };
    auto tuning3 = [](TransientMachine& m) { return m.shaper.tuning.sustainSlowCutoff; };
    auto coef3 = [](TransientMachine& m) { return m.shaper.smoothers[3].coef; };
    const ParameterCase cases[] = {
        {MasterGainParam, 64, gain, 1.0},
        {MasterGainParam, 0, gain, 0.0630957344480193},
        {MasterGainParam, 128, gain, 15.848931924611142},
        {AttackParam, 0, attack, -2.0},
        {AttackParam, 32, attack, -0.5},
        {AttackParam, 64, attack, 0.0},
        {AttackParam, 96, attack, 0.25},
        {AttackParam, 128, attack, 1.0},
        {AttackParam, 200, attack, 4.515625}, // no range check
        {SustainParam, 0, sustain, -4.7773727948680555},
        {SustainParam, 32, sustain, -0.5971715993585069},
        {SustainParam, 64, sustain, 0.0},
        {SustainParam, 96, sustain, 0.3545706371191135},
        {SustainParam, 128, sustain, 1.418282548476454},
        {BypassParam, 2, bypass, 2.0},
        {BypassParam, 7, bypass, 7.0},
        {AttackShapeParam, 128, tuning2, 3.0},
        {AttackShapeParam, 128, cutoff2, 3.0},
        {AttackShapeParam, 128, coef2, 0.9995726637621785},
        {AttackShapeParam, 64, tuning2, 5.477225575051661},
        {AttackShapeParam, 0, tuning2, 10.0},
        {AttackShapeParam, 0, coef2, 0.9985762559133967},
        {SustainShapeParam, 128, tuning3, 1.5},
        {SustainShapeParam, 128, coef3, 0.999786309049178},
        {SustainShapeParam, 64, tuning3, 3.122498999199199},
        {SustainShapeParam, 0, tuning3, 6.5},
        {SustainShapeParam, 0, coef3, 0.9990743356192354},
    };
    for (const ParameterCase& c : cases) {
        // A new machine for each row, so no row can pass on a value left by an earlier one.
        TestMachine m;
        m.Deliver({{c.index, c.value}});
        EXPECT_EQ(c.member(*m), c.expected) << "parameter " << c.index << " byte " << c.value;
    }
}

TEST(ApplyParameters, NoNewValueChangesNothingAndBytesStay)
{
    TestMachine m;
    m.Start(20, 100, 10, 2, 0, 128);
    // 255 is never a value, not even for the bypass switch whose maximum is 2
    TestMachine reference;
    reference.Start(20, 100, 10, 2, 0, 128);
    // An empty list delivers no value at all: the check below finds every byte at NoNewValue, and
    // applying them must keep the settings made by Start.
    m.Deliver({});
    EXPECT_EQ(m->shaper.masterGain, reference->shaper.masterGain);
    EXPECT_EQ(m->shaper.bypassMode, reference->shaper.bypassMode);
    EXPECT_EQ(m->shaper.attackAmount, reference->shaper.attackAmount);
    EXPECT_EQ(m->shaper.sustainAmount, reference->shaper.sustainAmount);
    EXPECT_EQ(std::memcmp(&m->shaper.tuning, &reference->shaper.tuning, sizeof m->shaper.tuning), 0);
    EXPECT_EQ(m->shaper.smoothers[2].coef, reference->shaper.smoothers[2].coef);
    EXPECT_EQ(m->shaper.smoothers[3].coef, reference->shaper.smoothers[3].coef);
    for (std::uint8_t b : m->globals.bytes) EXPECT_EQ(b, NoNewValue);

    m.Deliver({{MasterGainParam, 70}});
    EXPECT_EQ(m->globals.bytes[MasterGainParam], 70) << "the host's bytes are left as written";
    // unpublished bytes are ignored whatever they hold
    TestMachine u;
    // attackRelease stands at its construction value here, so a change would mean that one of the
    // unpublished bytes had been applied.
    const double before = u->shaper.tuning.attackRelease;
    u.Deliver({{EnvFollowerParam, 0}, {DelayParam, 128}, {RaParam, 3}});
    EXPECT_EQ(u->shaper.tuning.attackRelease, before);
    EXPECT_EQ(u->shaper.masterGain, 1.0);
}

TEST(ApplyParameters, ShapeCoefficientFollowsTheCurrentRate)
{
    // delivered before the rate arrives, the cutoff survives and gets the new rate's pole
    TestMachine before(48000);
    before.Deliver({{AttackShapeParam, 128}, {SustainShapeParam, 128}});
    // Still the 44100 Hz pole for 3 Hz, although the machine was given 48000: the new rate takes
    // effect only in InitProcessing, which must then recompute the pole from the stored cutoff,
    // giving about 0.999607.
    EXPECT_EQ(before->shaper.smoothers[2].coef, 0.9995726637621785);
    before->InitProcessing(0);
    TestMachine after(48000);
    after->InitProcessing(0);
    after.Deliver({{AttackShapeParam, 128}, {SustainShapeParam, 128}});
    for (int k : {2, 3}) {
        EXPECT_EQ(before->shaper.smoothers[k].cutoff, after->shaper.smoothers[k].cutoff);
        EXPECT_EQ(before->shaper.smoothers[k].coef, after->shaper.smoothers[k].coef);
        // Written in the machine's order of operations, with its shortened value of two pi; M_PI
        // or another grouping could differ in the last bits and fail the exact comparison.
        EXPECT_EQ(after->shaper.smoothers[k].coef,
                  std::exp((-6.283185308 / 48000.0) * after->shaper.smoothers[k].cutoff));
    }
    EXPECT_EQ(after->shaper.smoothers[2].cutoff, 3.0);
}

TEST(InitProcessing, CoefficientsAt44100And48000)
{
    TestMachine m(44100);
    m->InitProcessing(0);
    EXPECT_EQ(m->shaper.delaySamples, 145);
    // Follower coefficients come from the tuning times: attack is 1 - exp(-1 / 50) = 0.0198,
    // release is exp(-1 / 1000) for followers 0 and 1 and exp(-1 / 3700) for 2 and 3. At 48000 Hz
    // the times stretch with the rate: 1 - exp(-44100 / (50 * 48000)) = 0.0182.
    for (const PeakFollower& f : m->shaper.followers) EXPECT_EQ(f.attackCoef, 0.019801326693244747);
    EXPECT_EQ(m->shaper.followers[0].releaseCoef, 0.999000499833375);
    EXPECT_EQ(m->shaper.followers[1].releaseCoef, 0.999000499833375);
    EXPECT_EQ(m->shaper.followers[2].releaseCoef, 0.9997297662494491);
    EXPECT_EQ(m->shaper.followers[3].releaseCoef, 0.9997297662494491);
    EXPECT_EQ(m->shaper.smoothers[0].coef, 0.9929015211997985);
    EXPECT_EQ(m->shaper.smoothers[1].coef, 0.9971545388740175);
    // no shape delivered yet: the construction cutoffs 4 and 0.6 Hz
    EXPECT_EQ(m->shaper.smoothers[2].cutoff, 4.0);
    EXPECT_EQ(m->shaper.smoothers[3].cutoff, 0.6);
    for (const HighPassFilter& h : m->shaper.highPass) {
        EXPECT_EQ(h.cutoff, 160.0);
        EXPECT_EQ(h.coef, 0.9774617315759528);
        EXPECT_EQ(h.gain, 0.9887308657879764);
    }

    m.SetRate(48000);
    EXPECT_EQ(m->shaper.delaySamples, 157);
    EXPECT_EQ(m->shaper.followers[0].attackCoef, 0.01820720897926753);
    EXPECT_EQ(m->shaper.smoothers[0].sampleRate, 48000.0);
    EXPECT_EQ(m->shaper.highPass[1].sampleRate, 48000.0);
}

TEST(InitProcessing, LookaheadInAllThreePlaces)
{
    const struct {
        std::int32_t rate;
        // The lookahead is rate * 145 / 44100, rounded down: 22050 gives 72.5, so 72. The last two
        // rows are the ends of the supported range: 623178 gives 2048.997, and 305 gives 1.003.
        std::int32_t delay;
    } rows[] = {{22050, 72}, {44100, 145}, {48000, 157}, {88200, 290}, {96000, 315}, {623178, 2048}, {305, 1}};
    for (const auto& r : rows) {
        TestMachine m;
        m.SetRate(r.rate);
        EXPECT_EQ(m->shaper.delaySamples, r.delay) << r.rate;
        // The shaper's count and both delay lines must agree, or mono and stereo audio would be
        // delayed by different amounts.
        EXPECT_EQ(m->shaper.delayMono.delay, r.delay) << r.rate;
        EXPECT_EQ(m->shaper.delayStereo.delay, r.delay) << r.rate;
    }
}

TEST(InitProcessing, RefusedRatesKeepThePreviousRate)
{
    // Zero and negative rates blow up the filters; rates whose lookahead overruns the delay
    // buffers (or whose fs * 145 overflows) would read outside them; below 305 Hz the
    // lookahead is 0, which delays by the whole buffer while the tail ends after none.
    for (std::int32_t bad : {0, -1, 1, 304, 623179, 14811200, INT_MAX, INT_MIN}) {
        TestMachine fresh;
        fresh.SetRate(bad);
        EXPECT_EQ(fresh->shaper.delaySamples, 145) << bad << ": a new machine keeps 44100";
        // The 50 Hz pole, not the provisional 0.8672 from construction: a refused rate still leads
        // to a full setup, using the rate already in force.
        EXPECT_EQ(fresh->shaper.smoothers[0].coef, 0.9929015211997985) << bad;

        TestMachine running;
        running.SetRate(48000);
        running.Start();
        float buffer[64];
        // A steady loud signal gives the followers a level, so the zero expected after the refused
        // rate can come only from a reset.
        for (float& s : buffer) s = 1000.0f;
        running->ProcessMono(buffer, 64, 3);
        running.SetRate(bad);
        EXPECT_EQ(running->shaper.delaySamples, 157) << bad;
        EXPECT_EQ(running->shaper.followers[2].sampleRate, 48000.0) << bad;
        EXPECT_EQ(running->shaper.followers[2].level, 0.0f) << bad << ": still a reset";
        EXPECT_FALSE(TransientMachine::IsSupportedSampleRate(bad));
    }
    EXPECT_TRUE(TransientMachine::IsSupportedSampleRate(305));
    EXPECT_TRUE(TransientMachine::IsSupportedSampleRate(623178));
}

TEST(ResetState, ClearsRunningStateOnly)
{
    // Two machines with the same past; one is reset, the other has exactly the running
    // state cleared by hand. Every other member, coefficients, positions, block outputs
    // and the analyzer history included, must stay as it stood.
    TestMachine m, expected;
    for (TestMachine* t : {&m, &expected}) {
        t->Start(100, 20);
        float buffer[2 * 300];
        // A repeatable scatter of values from -1000 to 999: i = 0 gives -1000, i = 1 gives 919.
        // Both machines get the same input, and the stereo call followed by the mono call puts
        // audio into both delay lines.
        for (int i = 0; i < 600; ++i) buffer[i] = static_cast<float>((i * 7919) % 2000 - 1000);
        (*t)->ProcessStereo(buffer, 300, 3);
        (*t)->ProcessMono(buffer, 77, 3);
    }
    ASSERT_NE(m->shaper.followers[2].level, 0.0f) << "the machines have a past to clear";
    ASSERT_NE(m->shaper.delayStereo.buffer[100].left, 0.0f);
    m->shaper.ResetState();

    // When a member that carries signal from one sample to the next is added to the shaper, it has
    // to be cleared here as well as in ResetState.
    Shaper& e = expected->shaper;
    for (int k = 0; k < 4; ++k) {
        e.followers[k].level = 0.0f;
        e.smoothers[k].state = 0.0;
    }
    for (int c = 0; c < 2; ++c) {
        e.highPass[c].prevIn = 0.0;
        e.highPass[c].prevOut = 0.0;
        e.hilbert[c].delayedA = 0.0f;
        for (int k = 0; k < HilbertTransformer::SectionCount; ++k) {
            for (AllpassSection* s : {&e.hilbert[c].pathA[k], &e.hilbert[c].pathB[k]})
                s->x1 = s->x2 = s->y1 = s->y2 = 0;
        }
    }
    // The whole buffers are cleared, not just the part within the current delay, while the write
    // positions stay where processing left them.
    std::fill(std::begin(e.delayMono.buffer), std::end(e.delayMono.buffer), 0.0f);
    std::fill(std::begin(e.delayStereo.buffer), std::end(e.delayStereo.buffer), StereoFrame{0.0f, 0.0f});
    // An empty string means no difference; comparing text rather than a bool puts the returned
    // description in the failure message.
    EXPECT_EQ(ShaperDifference(m->shaper, e), "");
}

} // namespace
