// The levels both plug-ins send their UI on the notify port: a point every 10 ms with the
// peaks of the input (delayed as the output is) and of the output, the gain between them,
// and the ceiling's reduction; none lost while the host's buffer is small, none allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "lv2/AnalyzerProtocol.h"
#include "signals/DrumLoop.h"

using namespace quenvar_lv2;

namespace {

std::vector<LevelPoint> LevelsOf(const AnalyzerUrids& urids, const PluginSession::Events& events)
{
    std::vector<LevelPoint> got;
    for (const auto& e : events) {
        const AnalyzerMessage m = ReadAnalyzerMessage(urids, AsAtom(e));
        if (m.kind == MessageKind::Levels) got.push_back(m.levels);
    }
    return got;
}

} // namespace

TEST(Lv2Levels, PointsCarryThePeaksAndTheGainOfEachStretch)
{
    const struct {
        bool stereo;
        double rate;
        int block;
        std::uint32_t notifyBytes;
        float attack; // 0 is neutral: the output is the delayed input
    } rows[] = {
        {false, 44100, 512, 65536, 0},   {true, 44100, 512, 65536, 0},
        {false, 48000, 4096, 65536, 40}, {true, 96000, 100, 65536, 40}, // runs shorter than a point
        {true, 44100, 2048, 1024, 0},                                   // a buffer for a few events: the rest wait
    };
    const DrumLoop loop = SynthesizeDrumLoop();
    const std::size_t frames = loop.frames.size() / 2;
    Lv2Host host;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.stereo ? "stereo" : "mono") << " at " << r.rate << ", block " << r.block
                                        << ", buffer " << r.notifyBytes << ", attack " << r.attack);
        UridMap map;
        const AnalyzerUrids urids(&map.map);
        PluginSession session(host, map, r.stereo, r.rate, r.notifyBytes);
        ASSERT_NE(session.instance, nullptr);
        session.controls[int(ControlId::Attack)] = r.attack;
        const int channels = r.stereo ? 2 : 1;
        std::vector<float> input;
        for (std::size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) input.push_back(loop.frames[2 * i + c]);
        std::vector<LevelPoint> points;
        for (std::size_t done = 0; done < frames; done += r.block) {
            const std::size_t n = std::min<std::size_t>(r.block, frames - done);
            const std::vector<LevelPoint> got = LevelsOf(urids, session.Run(&input[channels * done], n));
            points.insert(points.end(), got.begin(), got.end());
        }
        // What the buffer could not take yet comes with the next runs.
        std::vector<float> silence(static_cast<std::size_t>(channels) * 256, 0.0f);
        for (int k = 0; k < 20; ++k) {
            const std::vector<LevelPoint> got = LevelsOf(urids, session.Run(silence.data(), 256));
            points.insert(points.end(), got.begin(), got.end());
        }
        EXPECT_EQ(session.allocations, 0) << "run() allocated";

        const auto pointFrames = static_cast<std::size_t>(std::lround(r.rate * LevelPointSeconds));
        const std::size_t total = frames + 20 * 256;
        ASSERT_EQ(points.size(), total / pointFrames) << "one point every 10 ms, in order, none lost";
        const auto latency = static_cast<std::size_t>(session.latency);
        double largestGain = -100;
        for (std::size_t k = 0; k < frames / pointFrames; ++k) {
            float inPeak = 0, outPeak = 0;
            for (std::size_t i = k * pointFrames; i < (k + 1) * pointFrames; ++i) {
                for (int c = 0; c < channels; ++c) {
                    const float dry = i >= latency && i - latency < frames ? input[channels * (i - latency) + c] : 0;
                    inPeak = std::max(inPeak, std::fabs(dry));
                    outPeak = std::max(outPeak, std::fabs(session.output[channels * i + c]));
                }
            }
            const LevelPoint& p = points[k];
            ASSERT_EQ(p.inputPeak, inPeak) << "point " << k;
            ASSERT_EQ(p.outputPeak, outPeak) << "point " << k;
            EXPECT_EQ(p.ceilingReductionDb, 0.0f) << "the limiter is off";
            if (inPeak < 1e-3f) continue;
            ASSERT_FALSE(std::isnan(p.gainDb)) << "point " << k << " has sound";
            if (r.attack == 0) {
                EXPECT_NEAR(p.gainDb, 0.0, 1e-4) << "neutral: no gain, point " << k;
            }
            largestGain = std::max<double>(largestGain, p.gainDb);
        }
        if (r.attack > 0) {
            EXPECT_GT(largestGain, 3.0) << "the boosted attacks show";
        }
        EXPECT_TRUE(std::isnan(points.back().gainDb)) << "silence has no gain";
    }
}

// With the limiter on, the points carry how far it pulls the drums down, and the output's
// peaks stay under its ceiling.
TEST(Lv2Levels, PointsCarryTheCeilingsReduction)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    const std::size_t frames = loop.frames.size() / 2;
    Lv2Host host;
    UridMap map;
    const AnalyzerUrids urids(&map.map);
    PluginSession session(host, map, true, 44100);
    ASSERT_NE(session.instance, nullptr);
    session.controls[int(ControlId::Attack)] = 64;
    session.controls[int(ControlId::MasterGain)] = 12;
    session.controls[int(ControlId::Limiter)] = 1;
    session.controls[int(ControlId::Ceiling)] = -6;
    float largest = 0.0f, loudest = 0.0f;
    for (std::size_t done = 0; done < frames; done += 512) {
        const std::size_t n = std::min<std::size_t>(512, frames - done);
        for (const LevelPoint& p : LevelsOf(urids, session.Run(&loop.frames[2 * done], n))) {
            EXPECT_GE(p.ceilingReductionDb, 0.0f);
            largest = std::max(largest, p.ceilingReductionDb);
            // the limiter comes in at the second run, after the switch's fade
            if (done >= 1024) loudest = std::max(loudest, p.outputPeak);
        }
    }
    EXPECT_GT(largest, 6.0f) << "drums boosted far over the ceiling are pulled down";
    EXPECT_LT(20.0f * std::log10(loudest), -5.9f) << "and their peaks stay under it";
}

// The rate the plug-in tells its UI, for the analyzer's time axis: read back as sent, and
// no rate at all unless it is a positive number of hertz.
TEST(Lv2Levels, RateReadsBackAsSentAndOnlyWhenPositive)
{
    UridMap map;
    const AnalyzerUrids urids(&map.map);
    for (const std::int32_t rate : {44100, 192000, 0, -48000}) {
        std::uint64_t buffer[8];
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map.map);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer);
        ASSERT_TRUE(WriteRate(forge, urids, -1, rate));
        const AnalyzerMessage m = ReadAnalyzerMessage(urids, reinterpret_cast<const LV2_Atom*>(buffer));
        EXPECT_EQ(m.kind, rate > 0 ? MessageKind::Rate : MessageKind::None) << rate;
        if (rate > 0) {
            EXPECT_EQ(m.rate, rate);
        }
    }
}

TEST(Lv2Levels, ReadsOnlyWellFormedLevels)
{
    UridMap map;
    const AnalyzerUrids urids(&map.map);
    std::uint64_t buffer[16];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map.map);
    const LevelPoint sent{0.5f, 0.25f, -6.0f, 1.5f};
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer);
    ASSERT_TRUE(WriteLevels(forge, urids, -1, sent));
    const auto* atom = reinterpret_cast<const LV2_Atom*>(buffer);
    AnalyzerMessage m = ReadAnalyzerMessage(urids, atom);
    ASSERT_EQ(m.kind, MessageKind::Levels);
    EXPECT_EQ(m.levels.inputPeak, sent.inputPeak);
    EXPECT_EQ(m.levels.outputPeak, sent.outputPeak);
    EXPECT_EQ(m.levels.gainDb, sent.gainDb);
    EXPECT_EQ(m.levels.ceilingReductionDb, sent.ceilingReductionDb);

    // A vector of another length or type is no levels message.
    auto* vector = reinterpret_cast<LV2_Atom_Vector*>(
        reinterpret_cast<std::uint8_t*>(buffer) + sizeof(LV2_Atom_Object) + sizeof(LV2_Atom_Property_Body) -
        sizeof(LV2_Atom));
    ASSERT_EQ(vector->atom.type, urids.vector);
    vector->atom.size -= sizeof(float);
    EXPECT_EQ(ReadAnalyzerMessage(urids, atom).kind, MessageKind::None);
    vector->atom.size += sizeof(float);
    vector->body.child_type = urids.intType;
    EXPECT_EQ(ReadAnalyzerMessage(urids, atom).kind, MessageKind::None);

    // No room: nothing written.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(buffer), 40);
    EXPECT_FALSE(WriteLevels(forge, urids, -1, sent));
}
