// The window's gain view, meters and bypass badge, from the levels the plug-in sends: a
// steady tone through a master gain draws its envelopes and gain where the scales put them,
// the meters read them, and the host's bypass shows.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "lv2/AnalyzerProtocol.h"
#include "lv2/Controls.h"
#include "lv2/ui/ControlPanel.h"
#include "lv2/ui/LevelDrawing.h"

// Last: it brings Xlib, whose macros would break the headers above.
#include "UiRig.h"

using namespace quenvar_lv2;

namespace {

int Channel(std::uint32_t word, int shift)
{
    return static_cast<int>((word >> shift) & 0xFF);
}
// The envelopes' hues: the input's blue, the output's orange over it.
bool Bluish(std::uint32_t w)
{
    return Channel(w, 0) > Channel(w, 16) + 40;
}
bool Orange(std::uint32_t w)
{
    return Channel(w, 16) > Channel(w, 0) + 40;
}

// A plug-in playing a steady tone into an open UI on its gain view.
struct ToneRig {
    ToneRig(bool isStereo, float masterGainDb, float amplitude)
        : stereo(isStereo), session(lv2, map, isStereo, 44100), ui(map)
    {
        session.controls[int(ControlId::MasterGain)] = masterGainDb;
        const int channels = stereo ? 2 : 1;
        tone.resize(static_cast<std::size_t>(channels) * 44100);
        for (std::size_t i = 0; i < 44100; ++i)
            for (int c = 0; c < channels; ++c)
                tone[channels * i + c] =
                    amplitude * static_cast<float>(std::sin(2 * M_PI * 441.0 * static_cast<double>(i) / 44100));
    }
    void Play(double seconds)
    {
        const int channels = stereo ? 2 : 1;
        const auto blocks = static_cast<int>(seconds * 44100 / 441);
        for (int b = 0; b < blocks; ++b) {
            ui.Forward(session);
            const std::size_t at = (played % 100) * 441;
            ui.Notify(session.Run(&tone[channels * at], 441));
            ++played;
            if (b % 4 == 3) ui.Idle();
        }
        ui.Idle(2);
    }

    bool stereo;
    Lv2Host lv2;
    UridMap map;
    PluginSession session;
    UiHost ui;
    std::vector<float> tone;
    std::size_t played = 0;
};

} // namespace

TEST(Lv2UiLevels, GainViewAndMetersShowWhatThePluginSent)
{
    const struct {
        bool stereo;
        float masterGainDb;
        float amplitude;
    } rows[] = {{false, -6, 0.5f}, {true, -12, 0.5f}, {false, 6, 0.25f}, {true, 0, 0.8f}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.stereo ? "stereo" : "mono") << ", master gain " << r.masterGainDb);
        ToneRig rig(r.stereo, r.masterGainDb, r.amplitude);
        ASSERT_TRUE(rig.ui.Open(rig.lv2, r.stereo));
        rig.Play(3.0);
        const Capture c = rig.ui.Grab();
        ASSERT_TRUE(c.WritePng(CapturePath(std::string("lv2-ui-gain-") + (r.stereo ? "stereo" : "mono") + "-" +
                                           std::to_string(static_cast<int>(r.masterGainDb)) + ".png")));
        const PanelLayout layout = LayOut(r.stereo, c.width, c.height);
        const Box plot = GainPlot(layout.view);
        const double inPeak = r.amplitude;
        const double outPeak = r.amplitude * std::pow(10.0, r.masterGainDb / 20.0);

        // Half a second back: the envelopes as high as the peaks, the gain at its dB.
        const int x = static_cast<int>(std::lround(GainViewX(plot, 50)));
        int blue = 0, orange = 0, gainY = -1;
        for (int y = plot.y; y < plot.y + plot.height; ++y) {
            const std::uint32_t w = c.At(x, y);
            blue += Bluish(w);
            orange += Orange(w);
            if (w == Word(GainTraceColour) && gainY < 0) gainY = y;
        }
        const double half = plot.height / 2.0;
        const double wider = std::max(inPeak, outPeak), narrower = std::min(inPeak, outPeak);
        // The output's orange lies over the input's blue where both are.
        const double expectedOrange = 2 * half * std::min(1.0, outPeak);
        const double expectedBlue = 2 * half * (std::min(1.0, wider) - narrower) * (inPeak > outPeak ? 1 : 0);
        EXPECT_NEAR(orange, expectedOrange, 6 + 0.03 * expectedOrange) << "the output's envelope";
        EXPECT_NEAR(blue, expectedBlue, 6 + 0.03 * expectedBlue) << "the input's envelope beyond it";
        ASSERT_GE(gainY, 0) << "the gain is drawn";
        EXPECT_NEAR(gainY, GainViewY(plot, r.masterGainDb), 2.0) << "at its dB";

        // The meters: each bar filled to its reading.
        const MeterReading m{static_cast<float>(inPeak), static_cast<float>(outPeak), r.masterGainDb, 0.0f};
        const struct {
            Meter meter;
            double from, to;
            Rgb colour;
        } bars[] = {
            {Meter::Input, 0, 1 - 20 * std::log10(m.inputPeak) / MeterFloorDb, InputEnvelope},
            {Meter::Output, 0, 1 - 20 * std::log10(m.outputPeak) / MeterFloorDb, OutputEnvelope},
            {Meter::Gain, 0.5, 0.5 + r.masterGainDb / (2 * GainViewRangeDb), GainTraceColour},
        };
        for (const auto& b : bars) {
            SCOPED_TRACE(static_cast<int>(b.meter));
            const Box& box = layout.meters[static_cast<int>(b.meter)];
            const int y = box.y + box.height - 7;
            const double lo = std::min(b.from, b.to), hi = std::max(b.from, b.to);
            if (hi - lo > 0.05) {
                EXPECT_EQ(c.At(box.x + static_cast<int>((lo + hi) / 2 * box.width), y), Word(b.colour));
            }
            if (hi < 0.95) {
                EXPECT_EQ(c.At(box.x + static_cast<int>((hi + 0.04) * box.width), y), Word(ViewGround));
            }
            if (lo > 0.05) {
                EXPECT_EQ(c.At(box.x + static_cast<int>((lo - 0.04) * box.width), y), Word(ViewGround));
            }
        }
        EXPECT_EQ(c.Count(Word(BadgeColour), layout.badge.x, layout.badge.y, layout.badge.x + layout.badge.width,
                          layout.badge.y + layout.badge.height),
                  0)
            << "not bypassed";
    }
}

// The host's bypass (the enabled port at 0) lights the badge and dims the meters; enabled
// again, both are back as they were.
TEST(Lv2UiLevels, HostsBypassShows)
{
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        ToneRig rig(stereo, -6, 0.5f);
        ASSERT_TRUE(rig.ui.Open(rig.lv2, stereo));
        rig.Play(0.5);
        const PanelLayout layout = LayOut(stereo, DefaultWidth(stereo), DefaultHeight(stereo));
        const Box& badge = layout.badge;
        const Box& in = layout.meters[static_cast<int>(Meter::Input)];
        const int barX = in.x + in.width / 2, barY = in.y + in.height - 7;
        const Capture enabled = rig.ui.Grab();
        EXPECT_EQ(enabled.At(barX, barY), Word(InputEnvelope));

        rig.ui.ControlChanged(EnabledPort(stereo), 0.0f);
        rig.ui.Idle(2);
        const Capture bypassed = rig.ui.Grab();
        ASSERT_TRUE(
            bypassed.WritePng(CapturePath(std::string("lv2-ui-bypassed-") + (stereo ? "stereo" : "mono") + ".png")));
        const int area = badge.width * badge.height;
        EXPECT_GT(bypassed.Count(Word(BadgeColour), badge.x, badge.y, badge.x + badge.width, badge.y + badge.height),
                  area / 2)
            << "the badge";
        EXPECT_GT(
            area - bypassed.Count(Word(BadgeColour), badge.x, badge.y, badge.x + badge.width, badge.y + badge.height),
            30)
            << "its text";
        const std::uint32_t dim = bypassed.At(barX, barY);
        EXPECT_NE(dim, Word(InputEnvelope)) << "the meters dimmed";
        EXPECT_LT(Channel(dim, 0), Channel(Word(InputEnvelope), 0));

        rig.ui.ControlChanged(EnabledPort(stereo), 1.0f);
        rig.ui.Idle(2);
        const Capture back = rig.ui.Grab();
        EXPECT_EQ(back.Count(Word(BadgeColour), badge.x, badge.y, badge.x + badge.width, badge.y + badge.height), 0);
        EXPECT_EQ(back.At(barX, barY), Word(InputEnvelope));
    }
}

// The stereo window opens on the gain view; its tabs switch to the analyzer and back.
TEST(Lv2UiLevels, TabsSwitchBetweenTheGainViewAndTheAnalyzer)
{
    Rig rig;
    ASSERT_TRUE(rig.Open(false));
    rig.Play(GainViewSeconds); // the view full, for the picture it leaves
    // the painter's white ground, as the window shows it
    const auto whiteInView = [](const Capture& c) { return c.Count(Shown(White), 0, 0, ViewWidth, ViewHeight); };
    const Capture gain = rig.ui.Grab();
    ASSERT_TRUE(gain.WritePng(CapturePath("lv2-ui-gain-drums.png")));
    EXPECT_EQ(whiteInView(gain), 0) << "the gain view on its own ground";
    EXPECT_GT(gain.Count(Word(GainTraceColour), 0, 0, ViewWidth, ViewHeight), 200) << "the drums' gain";
    const PanelLayout layout = LayOut(true, DefaultWidth(true), DefaultHeight(true));
    const Box& strip = layout.strip;
    const auto inStrip = [&](const Capture& c, std::uint32_t colour) {
        return c.Count(colour, strip.x, strip.y, strip.x + strip.width, strip.y + strip.height);
    };
    // The strip holds the meters under the gain view, the key to the curves under the
    // analyzer: each curve's colour on its swatch.
    const int meterBars = inStrip(gain, Word(ViewGround));
    EXPECT_GT(meterBars, 4 * 7 * 100) << "the meters' bars";
    ShowTab(rig.ui, 1);
    const Capture analyzer = rig.ui.Grab();
    ASSERT_TRUE(analyzer.WritePng(CapturePath("lv2-ui-analyzer-tab.png")));
    EXPECT_GT(whiteInView(analyzer), ViewWidth * ViewHeight / 2) << "the painter's picture";
    EXPECT_EQ(analyzer.Count(Word(GainTraceColour), 0, 0, ViewWidth, ViewHeight), 0);
    for (const CurveKeyEntry& e : CurveKey) {
        EXPECT_GE(inStrip(analyzer, Shown(e.painted)), 18 * 4 - 8) << e.name;
        EXPECT_EQ(inStrip(gain, Shown(e.painted)), 0) << e.name;
    }
    EXPECT_EQ(inStrip(analyzer, Word(ViewGround)), 0) << "no meters";
    ShowTab(rig.ui, 0);
    EXPECT_EQ(whiteInView(rig.ui.Grab()), 0) << "the gain view again";
}
