// Construction, parameter update and sample-rate setup of the machine, against the
// documented figures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "tests/support/MachineFixture.h"

namespace {

// Checks the machine's internal fields directly, from construction through parameter bytes and
// sample-rate setup to a state reset. Parameters arrive through Deliver and alter gain, amounts
// and shape cutoffs, while InitProcessing and SetRate turn cutoffs and time constants into
// coefficients and size the lookahead delay. Smoother cutoffs are shared by both routes, so a
// shape byte must give the same coefficient whether it comes before or after the rate. Nearly all
// comparisons of doubles are exact, so even a reordered formula that changes the last bit fails.
TEST(Machine, ConstructionValues)
{
    TestMachine m;
    EXPECT_EQ(m->globalValuesPtr, &m->globals);
    EXPECT_EQ(m->hostMixer, nullptr);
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
    // The last four values act as time constants in samples at 44100 Hz, not as frequencies:
    // InitProcessing later turns 1000 into a release of exp(-1/1000) = 0.9990005.
    const double tuning[8] = {t.attackFastCutoff, t.sustainFastCutoff, t.attackSlowCutoff, t.sustainSlowCutoff,
                              t.attackRelease,    t.attackAttack,      t.sustainRelease,   t.sustainAttack};
    const double expected[8] = {50, 20, 4, 0.6, 1000, 50, 3700, 50};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(tuning[k], expected[k]) << k;

    for (const PeakFollower& f : m->shaper.followers) {
        EXPECT_EQ(f.sampleRate, 44100.0);
        // Coefficients of 1.0 hold only until a rate is set up; InitProcessing at 44100 replaces
        // this one with 1 - exp(-1/50) = 0.0198.
        EXPECT_EQ(f.attackCoef, 1.0);
        EXPECT_EQ(f.releaseCoef, 1.0);
        EXPECT_EQ(f.level, 0.0f);
    }
    for (const OnePoleSmoother& s : m->shaper.smoothers) {
        EXPECT_EQ(s.sampleRate, 44100.0);
        EXPECT_EQ(s.cutoff, 1000.0);
        // This is the one-pole formula exp(-2 pi * cutoff / rate) for the construction values: 2
        // pi * 1000 / 44100 = 0.14248, and exp(-0.14248) = 0.86721.
        EXPECT_EQ(s.coef, 0.8672084907729116);
        EXPECT_EQ(s.state, 0.0);
    }
    for (const HighPassFilter& h : m->shaper.highPass) {
        EXPECT_EQ(h.coef, 0.8672084907729116);
        // The high-pass gain is (1 + coef) / 2, here (1 + 0.86721) / 2 = 0.93360, which gives
        // unity gain at the top of the band. Coefficient and gain must therefore change together.
        EXPECT_EQ(h.gain, 0.9336042453864558);
        EXPECT_EQ(h.prevIn, 0.0);
        EXPECT_EQ(h.prevOut, 0.0);
    }
    // Both channels must start with identical coefficients and state. The comparison covers whole
    // sections byte for byte, so the single coefficients checked below for channel 0 hold for
    // channel 1 as well.
    EXPECT_EQ(std::memcmp(m->shaper.hilbert[0].pathA, m->shaper.hilbert[1].pathA, sizeof m->shaper.hilbert[0].pathA),
              0);
    EXPECT_EQ(std::memcmp(m->shaper.hilbert[0].pathB, m->shaper.hilbert[1].pathB, sizeof m->shaper.hilbert[0].pathB),
              0);
    EXPECT_EQ(m->shaper.hilbert[0].pathA[0].coef, 0.4794008731842041f);
    EXPECT_EQ(m->shaper.hilbert[0].pathB[3].coef, 0.9905991554260254f);

    // The delay is 1 until a rate is set up. It may not be 0, because a delay of 0 would act as
    // one of the whole buffer.
    EXPECT_EQ(m->shaper.delayMono.delay, 1);
    EXPECT_EQ(m->shaper.delayStereo.delay, 1);
    EXPECT_EQ(m->shaper.delayMono.writePos, 0);
    // ASSERT stops at the first wrong element, where EXPECT would report a failure for every
    // sample of the buffer.
    for (float s : m->shaper.delayMono.buffer) ASSERT_EQ(s, 0.0f);
    for (const StereoFrame& f : m->shaper.delayStereo.buffer) ASSERT_TRUE(f.left == 0.0f && f.right == 0.0f);
    for (const AnalyzerColumn& c : m->shaper.analyzer.analyzerRing.columns) ASSERT_EQ(c.attackRatio, 0.0f);
}

TEST(Machine, MachinesAreIndependent)
{
    TestMachine a, b;
    // Byte 0 would take the gain to 0.063, so a gain of 1.0 in the other machine shows that no
    // parameter state is shared.
    a.Deliver({{MasterGainParam, 0}});
    EXPECT_EQ(b->shaper.masterGain, 1.0);
    EXPECT_NE(a->globalValuesPtr, b->globalValuesPtr);
}

// One row of the table: deliver a byte to one parameter, then read one field back. The reader
// returns double so that integer and floating-point fields fit the same column, and a parameter
// that sets several fields gets a row for each.
struct ParameterCase {
    int index;
    int value;
    std::function<double(TransientMachine&)> member;
    double expected;
};

TEST(ApplyParameters, ByteToValue)
{
    // Gain is exponential around byte 64: 10^(1.2 * (byte - 64) / 64). Byte 0 gives 10^-1.2 =
    // 0.0631 (-24 dB) and byte 128 gives 10^1.2 = 15.85 (+24 dB).
    auto gain = [](TransientMachine& m) { return m.shaper.masterGain; };
    // With x = (byte - 64) / 64 the attack amount is x² above the centre and -2x² below it. Byte
    // 96 gives 0.5² = 0.25, byte 32 gives -2 * 0.25 = -0.5, and the out-of-range byte 200 gives
    // 2.125² = 4.515625.
    auto attack = [](TransientMachine& m) { return m.shaper.attackAmount; };
    // Sustain uses a different curve on each side of 64: a square above, so byte 96 gives a
    // quarter of the value at 128, and a cube below, so byte 32 gives an eighth of the value at 0.
    auto sustain = [](TransientMachine& m) { return m.shaper.sustainAmount; };
    // The bypass byte is stored as it comes, so 7 stays 7 although the switch ends at 2.
    auto bypass = [](TransientMachine& m) { return double(m.shaper.bypassMode); };
    // A shape byte moves the cutoff geometrically and downwards, from 10 Hz at byte 0 to 3 Hz at
    // 128. The midpoint is therefore sqrt(10 * 3) = 5.477, not the average 6.5.
    auto tuning2 = [](TransientMachine& m) { return m.shaper.tuning.attackSlowCutoff; };
    // Each shape value is held in the tuning, in the smoother's cutoff and in its coefficient, and
    // one delivery has to update all three. Otherwise a later rate change would work from an old
    // cutoff.
    auto cutoff2 = [](TransientMachine& m) { return m.shaper.smoothers[2].cutoff; };
    auto coef2 = [](TransientMachine& m) { return m.shaper.smoothers[2].coef; };
    // The same geometric curve between 6.5 Hz and 1.5 Hz, with sqrt(6.5 * 1.5) = 3.1225 at byte
    // 64.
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
        // A new machine for each row keeps one row's parameter from affecting the next.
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
    // The reference gets the same start but no empty delivery, so any difference found below comes
    // from that delivery alone.
    reference.Start(20, 100, 10, 2, 0, 128);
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
    // Applying a value does not mark it as consumed: the byte still holds 70 afterwards, and
    // applying again without clearing it would set the same gain again.
    EXPECT_EQ(m->globals.bytes[MasterGainParam], 70) << "the host's bytes are left as written";
    // unpublished bytes are ignored whatever they hold
    TestMachine u;
    // This field is compared with its earlier value, so the check does not depend on the tuning
    // default.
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
    // Although the fixture was given 48000, the coefficient is still the one for 44100: exp(-2 pi
    // * 3 / 44100) = 0.99957. The new rate takes effect at InitProcessing.
    EXPECT_EQ(before->shaper.smoothers[2].coef, 0.9995726637621785);
    before->InitProcessing(0);
    TestMachine after(48000);
    after->InitProcessing(0);
    after.Deliver({{AttackShapeParam, 128}, {SustainShapeParam, 128}});
    for (int k : {2, 3}) {
        EXPECT_EQ(before->shaper.smoothers[k].cutoff, after->shaper.smoothers[k].cutoff);
        EXPECT_EQ(before->shaper.smoothers[k].coef, after->shaper.smoothers[k].coef);
        // The expected value is written with the same shortened 2 pi constant and the same order
        // of operations as the code under test, since a fuller constant could differ in the last
        // digits and fail the exact comparison.
        EXPECT_EQ(after->shaper.smoothers[k].coef,
                  std::exp((-6.283185308 / 48000.0) * after->shaper.smoothers[k].cutoff));
    }
    EXPECT_EQ(after->shaper.smoothers[2].cutoff, 3.0);
}

TEST(InitProcessing, CoefficientsAt44100And48000)
{
    TestMachine m(44100);
    m->InitProcessing(0);
    // The lookahead is rate * 145 / 44100 in integer arithmetic, which is exactly 145 at this
    // rate.
    EXPECT_EQ(m->shaper.delaySamples, 145);
    for (const PeakFollower& f : m->shaper.followers) EXPECT_EQ(f.attackCoef, 0.019801326693244747);
    // Followers 0 and 1 take the attack release, exp(-1/1000), and followers 2 and 3 the sustain
    // release, exp(-1/3700) = 0.99973. All four share one attack coefficient because both attack
    // constants are 50.
    EXPECT_EQ(m->shaper.followers[0].releaseCoef, 0.999000499833375);
    EXPECT_EQ(m->shaper.followers[1].releaseCoef, 0.999000499833375);
    EXPECT_EQ(m->shaper.followers[2].releaseCoef, 0.9997297662494491);
    EXPECT_EQ(m->shaper.followers[3].releaseCoef, 0.9997297662494491);
    // Smoothers 0 and 1 use the fast cutoffs of the tuning: exp(-2 pi * 50 / 44100) = 0.99290 and
    // exp(-2 pi * 20 / 44100) = 0.99715.
    EXPECT_EQ(m->shaper.smoothers[0].coef, 0.9929015211997985);
    EXPECT_EQ(m->shaper.smoothers[1].coef, 0.9971545388740175);
    // no shape delivered yet: the construction cutoffs 4 and 0.6 Hz
    EXPECT_EQ(m->shaper.smoothers[2].cutoff, 4.0);
    EXPECT_EQ(m->shaper.smoothers[3].cutoff, 0.6);
    for (const HighPassFilter& h : m->shaper.highPass) {
        // InitProcessing replaces the construction cutoff of the high-pass filters with 160 Hz;
        // coefficient and gain follow as exp(-2 pi * 160 / 44100) = 0.97746 and (1 + 0.97746) / 2
        // = 0.98873.
        EXPECT_EQ(h.cutoff, 160.0);
        EXPECT_EQ(h.coef, 0.9774617315759528);
        EXPECT_EQ(h.gain, 0.9887308657879764);
    }

    m.SetRate(48000);
    // 48000 * 145 / 44100 is 157.8, and the fraction is dropped, not rounded.
    EXPECT_EQ(m->shaper.delaySamples, 157);
    // Time constants scale with the rate to keep their length in seconds: 1 - exp(-44100 / (50 *
    // 48000)) = 0.01821.
    EXPECT_EQ(m->shaper.followers[0].attackCoef, 0.01820720897926753);
    EXPECT_EQ(m->shaper.smoothers[0].sampleRate, 48000.0);
    EXPECT_EQ(m->shaper.highPass[1].sampleRate, 48000.0);
}

TEST(InitProcessing, LookaheadInAllThreePlaces)
{
    // The last two rows are the ends of the supported range: 623178 gives 2048.998, cut to 2048,
    // and 305 gives 1.003, cut to 1. The row for 22050 shows the truncation too, 72.5 becoming 72.
    const struct {
        std::int32_t rate;
        std::int32_t delay;
    } rows[] = {{22050, 72}, {44100, 145}, {48000, 157}, {88200, 290}, {96000, 315}, {623178, 2048}, {305, 1}};
    for (const auto& r : rows) {
        TestMachine m;
        m.SetRate(r.rate);
        EXPECT_EQ(m->shaper.delaySamples, r.delay) << r.rate;
        // Both delay lines keep their own copy of the lookahead. If one differed from
        // delaySamples, its audio would no longer line up with the length the machine reckons
        // with.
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
        EXPECT_EQ(fresh->shaper.smoothers[0].coef, 0.9929015211997985) << bad;

        TestMachine running;
        running.SetRate(48000);
        running.Start();
        float buffer[64];
        for (float& s : buffer) s = 1000.0f;
        // Loud input raises the follower levels first, so the zero level checked below shows that
        // a reset took place.
        running->ProcessMono(buffer, 64, 3);
        running.SetRate(bad);
        // The refused rate must leave the earlier 48000 setup in force, with its delay of 157, and
        // not fall back to the 145 of a new machine.
        EXPECT_EQ(running->shaper.delaySamples, 157) << bad;
        EXPECT_EQ(running->shaper.followers[2].sampleRate, 48000.0) << bad;
        EXPECT_EQ(running->shaper.followers[2].level, 0.0f) << bad << ": still a reset";
        EXPECT_FALSE(TransientMachine::IsSupportedSampleRate(bad));
    }
    // One step beyond either limit is refused above: 304 gives a lookahead of 0 and 623179 one of
    // 2049.
    EXPECT_TRUE(TransientMachine::IsSupportedSampleRate(305));
    EXPECT_TRUE(TransientMachine::IsSupportedSampleRate(623178));
}

TEST(ResetState, ClearsRunningStateOnly)
{
    TestMachine m;
    m.Start(100, 20);
    float buffer[2 * 300];
    // A repeatable, noise-like signal between -1000 and 999; the largest product, 599 * 7919,
    // stays far below the int limit.
    for (int i = 0; i < 600; ++i) buffer[i] = static_cast<float>((i * 7919) % 2000 - 1000);
    // Stereo and mono calls both run, so that both delay lines have been written before the reset.
    // Without that, the checks for cleared buffers would pass on memory that was zero all along.
    m->ProcessStereo(buffer, 300, 3);
    m->ProcessMono(buffer, 77, 3);

    // everything but the running state, as it stood before the reset
    struct Snapshot {
        PeakFollower followers[4];
        HilbertTransformer hilbert[2];
        OnePoleSmoother smoothers[4];
        HighPassFilter highPass[2];
        DelayLine delayMono;
        StereoDelayLine delayStereo;
        AnalyzerRing analyzerRing;
    };
    // The snapshot holds two whole delay lines and the analyzer ring, so it lives on the heap and
    // not on the test's stack.
    auto snapshot = std::make_unique<Snapshot>();
    // Built-in arrays cannot be assigned, so these are copied as bytes, while the single structs
    // below use plain assignment.
    std::memcpy(snapshot->followers, m->shaper.followers, sizeof m->shaper.followers);
    std::memcpy(snapshot->hilbert, m->shaper.hilbert, sizeof m->shaper.hilbert);
    std::memcpy(snapshot->smoothers, m->shaper.smoothers, sizeof m->shaper.smoothers);
    std::memcpy(snapshot->highPass, m->shaper.highPass, sizeof m->shaper.highPass);
    snapshot->delayMono = m->shaper.delayMono;
    snapshot->delayStereo = m->shaper.delayStereo;
    snapshot->analyzerRing = m->shaper.analyzer.analyzerRing;
    const std::int32_t tailCounter = m->shaper.tailCounter;
    const std::int32_t countdown = m->shaper.analyzer.analyzerCountdown;
    const std::int32_t ringWrite = m->shaper.analyzer.ringWrite.load();
    const double gain = m->shaper.masterGain;
    const double attack = m->shaper.attackAmount;
    m->shaper.ResetState();

    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(m->shaper.followers[k].level, 0.0f);
        EXPECT_EQ(m->shaper.smoothers[k].state, 0.0);
        EXPECT_EQ(m->shaper.followers[k].attackCoef, snapshot->followers[k].attackCoef);
        // The output blocks of followers and smoothers are not running state: the reset leaves
        // their last contents in place and clears just the level or state that the next block
        // continues from.
        EXPECT_EQ(
            std::memcmp(m->shaper.followers[k].out, snapshot->followers[k].out, sizeof m->shaper.followers[k].out), 0);
        EXPECT_EQ(
            std::memcmp(m->shaper.smoothers[k].out, snapshot->smoothers[k].out, sizeof m->shaper.smoothers[k].out), 0);
        EXPECT_EQ(m->shaper.smoothers[k].coef, snapshot->smoothers[k].coef);
    }
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(m->shaper.highPass[c].prevIn, 0.0);
        EXPECT_EQ(m->shaper.highPass[c].prevOut, 0.0);
        EXPECT_EQ(m->shaper.highPass[c].gain, snapshot->highPass[c].gain);
        EXPECT_EQ(m->shaper.hilbert[c].delayedA, 0.0f);
        for (int k = 0; k < 4; ++k) {
            // Each channel has two allpass paths of four sections, and each section remembers two
            // inputs and two outputs. Any of them left over would let old audio ring on after the
            // reset.
            for (const AllpassSection* s : {&m->shaper.hilbert[c].pathA[k], &m->shaper.hilbert[c].pathB[k]}) {
                EXPECT_TRUE(s->x1 == 0 && s->x2 == 0 && s->y1 == 0 && s->y2 == 0);
            }
            EXPECT_EQ(m->shaper.hilbert[c].pathA[k].coef, snapshot->hilbert[c].pathA[k].coef);
        }
    }
    for (float s : m->shaper.delayMono.buffer) ASSERT_EQ(s, 0.0f);
    for (const StereoFrame& f : m->shaper.delayStereo.buffer) ASSERT_TRUE(f.left == 0.0f && f.right == 0.0f);
    // The write positions stay where they were. With the whole buffer zeroed, every position reads
    // silence, so there is no need to rewind.
    EXPECT_EQ(m->shaper.delayMono.writePos, snapshot->delayMono.writePos);
    EXPECT_EQ(m->shaper.delayStereo.writePos, snapshot->delayStereo.writePos);
    EXPECT_EQ(std::memcmp(m->shaper.delayMono.out, snapshot->delayMono.out, sizeof m->shaper.delayMono.out), 0);
    // Tail and analyzer bookkeeping lie outside ResetState: a caller that wants the tail counter
    // changed has to do so itself, and columns already in the ring remain readable.
    EXPECT_EQ(m->shaper.tailCounter, tailCounter);
    EXPECT_EQ(m->shaper.analyzer.analyzerCountdown, countdown);
    EXPECT_EQ(m->shaper.analyzer.ringWrite.load(), ringWrite);
    EXPECT_EQ(
        std::memcmp(&m->shaper.analyzer.analyzerRing, &snapshot->analyzerRing, sizeof m->shaper.analyzer.analyzerRing),
        0);
    EXPECT_EQ(m->shaper.masterGain, gain);
    EXPECT_EQ(m->shaper.attackAmount, attack);
}

} // namespace
