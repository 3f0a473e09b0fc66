// The plug-ins' UI in its window, on a virtual display, loaded by a host built on suil:
// the analyzer view shows the painter's pixels and colours once drums have played, its
// keys act on the columns drawn after them, the controls move the plug-in's ports and
// show the machine's texts, and the view scales with the window.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "analyzer/AnalyzerKeys.h"
#include "lv2/AnalyzerProtocol.h"
#include "lv2/Controls.h"
#include "lv2/ui/AnalyzerView.h"
#include "lv2/ui/ControlPanel.h"
#include "signals/DrumLoop.h"
#include "tests/support/MachineFixture.h"

// Last: it brings Xlib, whose macros would break the headers above.
#include "UiRig.h"

using namespace quenvar_lv2;

namespace {

int CountColours(const Capture& c, const Rgb8* colours, int count, int x0, int x1)
{
    int n = 0;
    for (int k = 0; k < count; ++k) n += c.Count(colours[k].Word(), x0, 0, x1, ViewHeight);
    return n;
}

// What the tests do with the pointer on a control; amount is pixels, notches or a segment.
enum Action { DragUp, DragDown, ScrollUp, ScrollDown, DoubleClick, FineDragUp, FineDragDown, FineScrollUp, Click };

void Act(UiHost& ui, Action action, int x, int y, int amount)
{
    Time t = 1000;
    const bool fine = action == FineDragUp || action == FineDragDown || action == FineScrollUp;
    const unsigned state = fine ? ShiftMask : 0;
    switch (action) {
    case DragUp:
    case DragDown:
    case FineDragUp:
    case FineDragDown: {
        ui.Button(ButtonPress, Button1, x, y, t, state);
        const int sign = action == DragUp || action == FineDragUp ? -1 : 1;
        for (int moved = 8; moved <= amount; moved += 8) ui.Motion(x, y + sign * moved, t += 10, state);
        ui.Button(ButtonRelease, Button1, x, y + sign * amount, t += 10, state);
        break;
    }
    case ScrollUp:
    case ScrollDown:
    case FineScrollUp: {
        const unsigned wheel = action == ScrollDown ? Button5 : Button4;
        for (int k = 0; k < amount; ++k) {
            ui.Button(ButtonPress, wheel, x, y, t += 10, state);
            ui.Button(ButtonRelease, wheel, x, y, t += 10, state);
        }
        break;
    }
    case DoubleClick:
        ui.Button(ButtonPress, Button1, x, y, t);
        ui.Button(ButtonRelease, Button1, x, y, t += 50);
        ui.Button(ButtonPress, Button1, x, y, t += 100);
        ui.Button(ButtonRelease, Button1, x, y, t += 50);
        break;
    case Click:
        ui.Button(ButtonPress, Button1, x, y, t);
        ui.Button(ButtonRelease, Button1, x, y, t += 50);
        break;
    }
}

// The pixels of a box that differ between two captures.
int Changed(const Capture& before, const Capture& after, const Box& b)
{
    int n = 0;
    for (int y = b.y; y < b.y + b.height; ++y)
        for (int x = b.x; x < b.x + b.width; ++x) n += before.At(x, y) != after.At(x, y);
    return n;
}

// A lit segment and a knob's value arc are drawn in this colour (the UI's 0.95, 0.62, 0.18 as
// cairo rounds it to 8 bits).
constexpr std::uint32_t Lit = 0xF39E2E;

// The one segment of a choice drawn lit, or -1 if none or more than one is.
int LitSegment(const Capture& c, const PanelLayout& layout, ControlId id)
{
    int lit = -1;
    for (int s = 0; s < static_cast<int>(Control(id).labels.size()); ++s) {
        const Box& b = layout.segments[int(id)][s];
        if (c.Count(Lit, b.x, b.y, b.x + b.width, b.y + b.height) == 0) continue;
        if (lit >= 0) return -1;
        lit = s;
    }
    return lit;
}

// Where a row's action lands: a knob's centre, or the middle of the segment it names.
std::pair<int, int> Target(const PanelLayout& layout, ControlId id, Action action, int amount)
{
    if (action != Click) return {layout.knobX[int(id)], layout.knobY[int(id)]};
    const Box& b = layout.segments[int(id)][amount];
    return {b.x + b.width / 2, b.y + b.height / 2};
}

} // namespace

// What a host reads before it opens a UI: one X11 UI for each plug-in, which suil can
// embed in an X11 host as it is, and for the stereo one the notify port's events.
TEST(Lv2Ui, BundleDeclaresTheUis)
{
    Lv2Host lv2;
    LilvNode* x11 = lilv_new_uri(lv2.world, LV2_UI__X11UI);
    LilvNode* notification = lilv_new_uri(lv2.world, LV2_UI__portNotification);
    LilvNode* symbol = lilv_new_uri(lv2.world, LV2_CORE__symbol);
    LilvNode* protocol = lilv_new_uri(lv2.world, LV2_UI__protocol);
    const struct {
        const char* plugin;
        const char* ui;
        int notifications;
    } rows[] = {{MonoUri, "urn:quenvar:mono#ui", 1}, {StereoUri, "urn:quenvar:stereo#ui", 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.plugin);
        const LilvPlugin* plugin = lv2.Find(r.plugin);
        ASSERT_NE(plugin, nullptr);
        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        ASSERT_EQ(lilv_uis_size(uis), 1u);
        const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
        EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), r.ui);
        const LilvNode* type = nullptr;
        EXPECT_GT(lilv_ui_is_supported(ui, suil_ui_supported, x11, &type), 0u);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(lilv_node_as_uri(type), LV2_UI__X11UI);
        char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        EXPECT_EQ(access(binary, R_OK), 0) << binary;
        lilv_free(binary);
        LilvNodes* found = lilv_world_find_nodes(lv2.world, lilv_ui_get_uri(ui), notification, nullptr);
        EXPECT_EQ(static_cast<int>(lilv_nodes_size(found)), r.notifications);
        LILV_FOREACH(nodes, i, found)
        {
            LilvNode* port = lilv_world_get(lv2.world, lilv_nodes_get(found, i), symbol, nullptr);
            LilvNode* how = lilv_world_get(lv2.world, lilv_nodes_get(found, i), protocol, nullptr);
            ASSERT_NE(port, nullptr);
            ASSERT_NE(how, nullptr);
            EXPECT_STREQ(lilv_node_as_string(port), "notify");
            EXPECT_STREQ(lilv_node_as_uri(how), LV2_ATOM__eventTransfer);
            lilv_node_free(port);
            lilv_node_free(how);
        }
        lilv_nodes_free(found);
        lilv_uis_free(uis);
    }
    for (LilvNode* n : {x11, notification, symbol, protocol}) lilv_node_free(n);
}

TEST(Lv2Ui, StereoViewShowsThePaintersCurvesOnceDrumsPlay)
{
    Rig rig;
    ASSERT_NE(rig.session.instance, nullptr);
    ASSERT_TRUE(rig.Open());
    rig.ui.Idle(2);
    EXPECT_EQ(rig.ui.requested, std::make_pair(DefaultWidth(true), DefaultHeight(true))) << "tells the host its size";
    Capture before = rig.ui.Grab();
    ASSERT_EQ(before.width, DefaultWidth(true));
    ASSERT_EQ(before.height, DefaultHeight(true));
    EXPECT_EQ(before.Count(Shown(White), 0, 0, ViewWidth, ViewHeight), ViewWidth * ViewHeight) << "nothing drawn yet";

    // The UI asked for the history on opening.
    ASSERT_FALSE(rig.ui.writes.empty());
    const AnalyzerMessage first = ReadAnalyzerMessage(rig.urids, AsAtom(rig.ui.writes.front().data));
    EXPECT_EQ(first.kind, MessageKind::HistoryRequest);
    EXPECT_EQ(rig.ui.writes.front().port, StereoControlAtomPort);

    rig.Play(3.0);
    rig.ui.Idle();
    const Capture after = rig.ui.Grab();
    ASSERT_TRUE(after.WritePng(CapturePath("lv2-ui-stereo.png")));
    for (const Rgb8& c : AttackColours)
        EXPECT_GT(after.Count(Shown(c.Word()), 0, 0, ViewWidth, ViewHeight), 20) << c.Word();
    for (const Rgb8& c : SustainColours)
        EXPECT_GT(after.Count(Shown(c.Word()), 0, 0, ViewWidth, ViewHeight), 20) << c.Word();
    // At its own size the view is the painter's pixels, exactly, above the time axis.
    int differing = 0;
    for (int y = 0; y < PaintedRows; ++y)
        for (int x = 0; x < ViewWidth; ++x) differing += after.At(x, y) != Shown(rig.reference.Canvas().Pixel(x, y));
    EXPECT_EQ(differing, 0);
    // The axis, from the rate the plug-in told: a light tick every half second of columns
    // (172 of them at 44.1 kHz), five across the view.
    int ticks = 0;
    for (int k = 1; k * SweepTickSeconds * 44100 / ColumnSpacing < ViewWidth - 30; ++k, ++ticks) {
        const auto x = static_cast<int>(std::floor(k * SweepTickSeconds * 44100 / ColumnSpacing));
        const std::uint32_t p = after.At(x, ViewHeight - 2);
        for (const int shift : {0, 8, 16}) EXPECT_GT(static_cast<int>((p >> shift) & 0xFF), 180) << "tick " << k;
    }
    EXPECT_EQ(ticks, 5);
}

// Each key acts as in the Windows window: on the columns drawn after it.
TEST(Lv2Ui, KeysToggleTheCurvesOfNewColumns)
{
    const struct {
        KeySym key;
        std::int32_t flags;
        const Rgb8* gone; // absent from the columns drawn after the key
        const Rgb8* kept; // still drawn there
    } rows[] = {
        {XK_a, SustainGroupFlag, AttackColours, SustainColours},
        {XK_r, AttackGroupFlag, SustainColours, AttackColours},
        {XK_A, SustainGroupFlag, AttackColours, SustainColours},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(XKeysymToString(r.key));
        Rig rig;
        ASSERT_TRUE(rig.Open());
        rig.Play(1.0);
        const int from = rig.lastIndex + 1;
        const std::size_t writesBefore = rig.ui.writes.size();
        rig.ui.Key(r.key);
        rig.ui.Idle();
        ASSERT_EQ(rig.ui.writes.size(), writesBefore + 1) << "the UI tells the plug-in";
        const AnalyzerMessage m = ReadAnalyzerMessage(rig.urids, AsAtom(rig.ui.writes.back().data));
        EXPECT_EQ(m.kind, MessageKind::Flags);
        EXPECT_EQ(m.flags, r.flags);
        rig.reference.SetFlags(r.flags);
        rig.Play(1.0);
        const int to = rig.lastIndex; // the newest column, before the cursor
        ASSERT_LT(from + 10, to) << "the ring did not wrap in this test";
        const Capture c = rig.ui.Grab();
        ASSERT_TRUE(c.WritePng(CapturePath(std::string("lv2-ui-key-") + XKeysymToString(r.key) + ".png")));
        // One column either side: the line into the first new column starts in the last old one.
        EXPECT_EQ(CountColours(c, r.gone, 4, from + 1, to), 0);
        EXPECT_GT(CountColours(c, r.kept, 4, from + 1, to), 50);
        EXPECT_GT(CountColours(c, r.gone, 4, 0, from - 1), 50) << "older columns keep theirs";
    }
}

TEST(Lv2Ui, KeyZShowsTheTestPlotAndPressedAgainTheHistory)
{
    Rig rig;
    ASSERT_TRUE(rig.Open());
    rig.Play(1.0);
    rig.ui.Key(XK_z);
    rig.ui.Idle();
    Capture c = rig.ui.Grab();
    ASSERT_TRUE(c.WritePng(CapturePath("lv2-ui-key-z.png")));
    const Rgb8 plot[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (const Rgb8& p : plot) EXPECT_GT(c.Count(Shown(p.Word()), 0, 0, ViewWidth, ViewHeight), 500) << p.Word();
    EXPECT_EQ(c.Count(Shown(0x000080), 0, 0, ViewWidth, ViewHeight), 0) << "no history over the plot";
    rig.ui.Key(XK_z);
    rig.ui.Idle();
    rig.Play(0.5);
    c = rig.ui.Grab();
    EXPECT_GT(c.Count(Shown(0x000080), 0, 0, ViewWidth, ViewHeight), 0) << "the history again";
}

// A drag, a scroll and a double-click each write the control's port; the plug-in takes
// the value, and the UI shows the machine's text for it.
TEST(Lv2Ui, ControlsMoveThePluginsPorts)
{
    const struct {
        bool stereo;
        ControlId control;
        Action action;
        int amount;    // pixels or steps
        int startStep; // set by the host first
        int expectedStep;
    } rows[] = {
        {true, ControlId::Attack, DragUp, 64, 64, 64 + 32},
        {true, ControlId::Sustain, DragDown, 128, 64, 0},
        {true, ControlId::MasterGain, ScrollUp, 3, 64, 67},
        {true, ControlId::AttackShape, ScrollDown, 5, 64, 59},
        {true, ControlId::SustainShape, DoubleClick, 0, 10, 64},
        {true, ControlId::Bypass, Click, 2, 0, 2},
        {false, ControlId::Bypass, Click, 1, 0, 1},
        {false, ControlId::Attack, DoubleClick, 0, 100, 64},
        {false, ControlId::MasterGain, DragUp, 1000, 64, 128},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(
            testing::Message() << (r.stereo ? "stereo " : "mono ") << ControlPanel::Name(r.control) << " " << r.action);
        Lv2Host lv2;
        UridMap map;
        PluginSession session(lv2, map, r.stereo, 44100);
        UiHost ui(map);
        ASSERT_TRUE(ui.Open(lv2, r.stereo));
        const uint32_t port = ControlPort(r.stereo, r.control);
        session.controls[int(r.control)] = ValueOfStep(r.control, r.startStep);
        ui.ControlChanged(port, session.controls[int(r.control)]);
        ui.Idle();
        const PanelLayout layout = LayOut(r.stereo, DefaultWidth(r.stereo), DefaultHeight(r.stereo));
        // The Bypass is a row of segments, clicked on the one named; the others are knobs.
        const auto [x, y] = Target(layout, r.control, r.action, r.amount);
        const int belowKnob = layout.knobY[int(r.control)] + layout.knobRadius + 6;
        const Capture before = ui.Grab();
        ui.writes.clear();
        ui.forwarded = 0;
        Act(ui, r.action, x, y, r.amount);
        ui.Idle();
        ASSERT_FALSE(ui.writes.empty()) << "the UI wrote no port";
        for (const UiWrite& w : ui.writes) {
            if (w.format != 0) continue;
            EXPECT_EQ(w.port, port);
        }
        EXPECT_EQ(ui.writes.back().Float(), ValueOfStep(r.control, r.expectedStep));
        ui.Forward(session);
        EXPECT_EQ(session.controls[int(r.control)], ValueOfStep(r.control, r.expectedStep)) << "the plug-in's port";
        EXPECT_EQ(StepOfValue(r.control, session.controls[int(r.control)], r.stereo), r.expectedStep);
        session.Run(std::vector<float>(2 * 256).data(), 256);

        // The value's text below the knob is redrawn; the other controls' stay as they were,
        // the processor's own in their row too.
        const Capture after = ui.Grab();
        for (int k = 0; k < AllControlCount; ++k) {
            if (!HasControl(r.stereo, static_cast<ControlId>(k))) continue;
            const Box& b = layout.controls[k];
            int changed = 0;
            for (int yy = belowKnob; yy < b.y + b.height; ++yy)
                for (int xx = b.x; xx < b.x + b.width; ++xx) changed += before.At(xx, yy) != after.At(xx, yy);
            if (k == int(r.control) && WidgetOf(r.control) == Widget::Segments) {
                EXPECT_EQ(LitSegment(after, layout, r.control), r.expectedStep) << "its segment lit";
            } else if (k == int(r.control)) {
                EXPECT_GT(changed, 10) << "its text changed";
            } else {
                EXPECT_EQ(changed, 0) << ControlPanel::Name(static_cast<ControlId>(k));
            }
        }
    }
}

TEST(Lv2Ui, ControlTextsAreTheMachinesOwn)
{
    // Every byte of every control, through the port value the UI receives: a control's
    // steps from its minimum are the host's bytes. The machine's Bypass reads as what it
    // shapes, as the plug-ins name it.
    TestMachine texts;
    for (bool stereo : {false, true}) {
        ControlPanel panel(stereo);
        for (int k = 0; k < ControlCount; ++k) {
            const auto c = static_cast<ControlId>(k);
            for (int b = 0; b <= LargestStep(c, stereo); ++b) {
                panel.SetFromPort(c, ValueOfStep(c, b));
                EXPECT_EQ(panel.Step(c), b);
                const std::string expected = c == ControlId::Bypass ? ShapingLabels[b] : texts->DescribeValue(k, b);
                EXPECT_EQ(panel.Text(c), expected) << ControlPanel::Name(c) << " " << b;
            }
        }
    }
}

// The host's six keep the bottom row at every size, where they have always been: six cells
// across the width, each knob in the middle of its cell, 64 px above the bottom.
TEST(Lv2Ui, HostControlsKeepTheirPlaces)
{
    const struct {
        bool stereo;
        int width, height;
        int knobX[ControlCount];
        int radius;
    } rows[] = {
        {true, 1024, 752, {85, 255, 425, 595, 765, 937}, 32},
        {false, 720, 264, {60, 180, 300, 420, 540, 660}, 30},
        {true, 512, 368, {42, 127, 212, 297, 382, 468}, 21},
        {false, 1400, 900, {116, 349, 582, 815, 1048, 1282}, 32},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.stereo ? "stereo " : "mono ") << r.width << "x" << r.height);
        const PanelLayout l = LayOut(r.stereo, r.width, r.height);
        EXPECT_EQ(l.knobRadius, r.radius);
        for (int k = 0; k < ControlCount; ++k) {
            EXPECT_EQ(l.knobX[k], r.knobX[k]) << k;
            EXPECT_EQ(l.knobY[k], r.height - 64) << k;
            EXPECT_EQ(l.controls[k].y, r.height - ControlRowHeight) << k;
            EXPECT_EQ(l.controls[k].height, ControlRowHeight) << k;
        }
        // The processor's own row lies between them and the meters' strip, which lies under
        // the view, none overlapping.
        EXPECT_EQ(l.ownRow.y + l.ownRow.height, r.height - ControlRowHeight);
        EXPECT_EQ(l.strip.y + l.strip.height, l.ownRow.y);
        EXPECT_LE(l.view.y + l.view.height, l.strip.y);
    }
    EXPECT_EQ(DefaultHeight(true), 512 + StripHeight + OwnRowHeight + ControlRowHeight) << "the view at its own size";
}

// The processor's own controls: each writes its own port, the knobs along their laws (the
// Mix 0.5 % a position, the focus filters a hundredth of a decade, 300 over the turn), the
// choices by their segments; every other control stays as it was drawn.
TEST(Lv2Ui, OwnControlsWriteTheirPorts)
{
    const struct {
        bool stereo;
        ControlId control;
        Action action;
        int amount;       // pixels, notches or the segment clicked
        float start;      // set by the host first
        double expected;  // the value written last
        double tolerance; // 0 where the law lands on the value exactly
    } rows[] = {
        // 64 px of the 256 a turn takes: 50 of the Mix's 200 positions; with Shift 5.
        {true, ControlId::Mix, DragDown, 64, 100, 75, 0},
        {true, ControlId::Mix, FineDragDown, 64, 100, 97.5, 0},
        {false, ControlId::Mix, DragUp, 40, 0, 15.5, 0},
        // A notch is a hundredth of the turn: 1 %.
        {true, ControlId::Mix, ScrollDown, 3, 50, 47, 0},
        {false, ControlId::Mix, DoubleClick, 0, 30, 100, 0},
        // Half a turn is a decade and a half above 20 Hz: 20 * 10^1.5 Hz.
        {true, ControlId::FocusHp, DragUp, 128, 20, 632.455532, 0.001},
        // Ten notches are 0.3 decade: 20 * 10^0.3 Hz, about an octave.
        {true, ControlId::FocusHp, ScrollUp, 10, 20, 39.905246, 0.0001},
        {false, ControlId::FocusHp, DoubleClick, 0, 1000, 20, 0},
        {true, ControlId::FocusLp, DragDown, 256, 20000, 20, 0},
        {false, ControlId::FocusLp, ScrollDown, 10, 20000, 10023.7447, 0.001},
        // Shift on the wheel: a hundredth of a decade, 2000 * 10^0.01 Hz.
        {true, ControlId::FocusLp, FineScrollUp, 1, 2000, 2046.58598, 0.0005},
        {true, ControlId::FocusLp, DoubleClick, 0, 150, 20000, 0},
        {true, ControlId::Delta, Click, 1, 0, 1, 0},
        {false, ControlId::Listen, Click, 1, 0, 1, 0},
        {true, ControlId::Lookahead, Click, 0, 1, 0, 0},
        {false, ControlId::Lookahead, Click, 0, 1, 0, 0},
        {true, ControlId::StereoMode, Click, 2, 0, 2, 0},
        {true, ControlId::StereoMode, Click, 1, 2, 1, 0},
        // The wheel steps through a choice and stops at its end.
        {true, ControlId::StereoMode, ScrollUp, 5, 0, 2, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.stereo ? "stereo " : "mono ") << ControlPanel::Name(r.control)
                                        << " action " << r.action << " " << r.amount << " from " << r.start);
        Lv2Host lv2;
        UridMap map;
        UiHost ui(map);
        ASSERT_TRUE(ui.Open(lv2, r.stereo));
        const uint32_t port = ControlPort(r.stereo, r.control);
        ui.ControlChanged(port, r.start);
        ui.Idle(2);
        const PanelLayout layout = LayOut(r.stereo, DefaultWidth(r.stereo), DefaultHeight(r.stereo));
        const Capture before = ui.Grab();
        ui.writes.clear();
        ui.forwarded = 0;
        const auto [x, y] = Target(layout, r.control, r.action, r.amount);
        Act(ui, r.action, x, y, r.amount);
        ui.Idle();
        ASSERT_FALSE(ui.writes.empty()) << "the UI wrote no port";
        for (const UiWrite& w : ui.writes) EXPECT_EQ(w.port, port) << "format " << w.format;
        EXPECT_NEAR(ui.writes.back().Float(), r.expected, r.tolerance);
        // What the host hands the plug-in reaches its port, and the look-ahead's the latency.
        PluginSession session(lv2, map, r.stereo, 44100);
        ui.Forward(session);
        EXPECT_EQ(session.controls[int(r.control)], ui.writes.back().Float()) << "the plug-in's port";
        session.Run(std::vector<float>(2 * 256).data(), 256);
        if (r.control == ControlId::Lookahead) {
            EXPECT_EQ(session.latency, r.expected == 0 ? 0.0f : 145.0f);
        }

        const Capture after = ui.Grab();
        if (WidgetOf(r.control) == Widget::Segments) {
            EXPECT_EQ(LitSegment(before, layout, r.control), static_cast<int>(r.start));
            EXPECT_EQ(LitSegment(after, layout, r.control), static_cast<int>(r.expected));
        }
        for (int k = 0; k < AllControlCount; ++k) {
            if (!HasControl(r.stereo, static_cast<ControlId>(k))) continue;
            const int changed = Changed(before, after, layout.controls[k]);
            if (k == int(r.control)) {
                EXPECT_GT(changed, 10) << "it is drawn anew";
            } else {
                EXPECT_EQ(changed, 0) << ControlPanel::Name(static_cast<ControlId>(k));
            }
        }
    }
}

// A value from the host moves the control: a choice lights the segment the value settles
// on, a knob turns, and the next notch of the wheel goes on from there.
TEST(Lv2Ui, OwnControlsFollowTheHost)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        bool stereo;
        ControlId control;
        float sent;
        double settled;
        Action action; // one notch
        double expected;
        double tolerance;
    } rows[] = {
        {true, ControlId::Mix, 40, 40, ScrollUp, 41, 0},
        {false, ControlId::Mix, 37.3f, 37.3f, ScrollUp, 38.5, 0}, // from the nearest position
        {true, ControlId::Mix, 150, 100, ScrollDown, 99, 0},
        {true, ControlId::FocusHp, 200, 200, FineScrollUp, 204.658598, 0.0001},
        {true, ControlId::FocusHp, 5, 20, ScrollUp, 21.430386, 0.0001},
        {false, ControlId::FocusLp, nan, 20000, ScrollDown, 18665.086, 0.005},
        {true, ControlId::Delta, 1, 1, ScrollDown, 0, 0},
        {true, ControlId::StereoMode, 2, 2, ScrollDown, 1, 0},
        {true, ControlId::StereoMode, 1.6f, 2, ScrollDown, 1, 0},
        {false, ControlId::Lookahead, 0, 0, ScrollUp, 1, 0},
        {false, ControlId::Listen, 1, 1, ScrollDown, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(
            testing::Message() << (r.stereo ? "stereo " : "mono ") << ControlPanel::Name(r.control) << " " << r.sent);
        Lv2Host lv2;
        UridMap map;
        UiHost ui(map);
        ASSERT_TRUE(ui.Open(lv2, r.stereo));
        ui.Idle(2);
        ui.writes.clear(); // the stereo UI's request for the history
        const PanelLayout layout = LayOut(r.stereo, DefaultWidth(r.stereo), DefaultHeight(r.stereo));
        const Capture before = ui.Grab();
        ui.ControlChanged(ControlPort(r.stereo, r.control), r.sent);
        ui.Idle();
        const Capture after = ui.Grab();
        const bool moved = r.settled != Control(r.control).defaultValue;
        EXPECT_EQ(Changed(before, after, layout.controls[int(r.control)]) > 0, moved);
        if (WidgetOf(r.control) == Widget::Segments) {
            EXPECT_EQ(LitSegment(after, layout, r.control), static_cast<int>(r.settled));
        }
        EXPECT_TRUE(ui.writes.empty()) << "a value from the host is not sent back";

        Act(ui, r.action, layout.knobX[int(r.control)], layout.knobY[int(r.control)], 1);
        ui.Idle();
        ASSERT_EQ(ui.writes.size(), 1u);
        EXPECT_EQ(ui.writes.back().port, ControlPort(r.stereo, r.control));
        EXPECT_NEAR(ui.writes.back().Float(), r.expected, r.tolerance);
    }
}

// Clicking along the whole row of the processor's own controls reaches the choices each
// plug-in has and no other port: the mono plug-in has no stereo mode.
TEST(Lv2Ui, EachPluginShowsTheChoicesItHas)
{
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        Lv2Host lv2;
        UridMap map;
        UiHost ui(map);
        ASSERT_TRUE(ui.Open(lv2, stereo));
        ui.Idle(2);
        const PanelLayout layout = LayOut(stereo, DefaultWidth(stereo), DefaultHeight(stereo));
        const Capture c = ui.Grab();
        ASSERT_TRUE(c.WritePng(CapturePath(stereo ? "lv2-ui-own-stereo.png" : "lv2-ui-own-mono.png")));
        EXPECT_EQ(layout.controls[int(ControlId::StereoMode)].width > 0, stereo);
        // left to right, as the row lays them out
        std::vector<ControlId> choices;
        for (const ControlId id : OwnRowOrder) {
            if (WidgetOf(id) != Widget::Segments || !HasControl(stereo, id)) continue;
            choices.push_back(id);
            EXPECT_EQ(LitSegment(c, layout, id), static_cast<int>(Control(id).defaultValue)) << ControlPanel::Name(id);
        }
        // The bars' line, left to right; each press a second after the last, so none is a
        // double-click.
        const int y = layout.segments[int(ControlId::Delta)][0].y + 12;
        Time t = 1000;
        for (int x = 2; x < layout.ownRow.width; x += 4) {
            ui.Button(ButtonPress, Button1, x, y, t += 1000);
            ui.Button(ButtonRelease, Button1, x, y, t += 50);
        }
        ui.Idle();
        std::vector<ControlId> written;
        for (const UiWrite& w : ui.writes) {
            if (w.format != 0) continue;
            const auto id = std::find_if(choices.begin(), choices.end(), [&](ControlId k) {
                return w.port == ControlPort(stereo, k);
            });
            ASSERT_NE(id, choices.end()) << "port " << w.port;
            if (written.empty() || written.back() != *id) written.push_back(*id);
        }
        EXPECT_EQ(written, choices) << "each choice, in order";
        // The sweep ends on each choice's last segment.
        const Capture end = ui.Grab();
        for (const ControlId id : choices) {
            EXPECT_EQ(LitSegment(end, layout, id), static_cast<int>(Control(id).labels.size()) - 1)
                << ControlPanel::Name(id);
        }
    }
}

TEST(Lv2Ui, ViewScalesWithTheWindow)
{
    Rig rig;
    ASSERT_TRUE(rig.Open());
    rig.Play(3.0);
    const Capture full = rig.ui.Grab();
    const struct {
        int width, height;
    } sizes[] = {{512, 256 + StripHeight + OwnRowHeight + ControlRowHeight}, {1400, 900}, {700, 500}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        rig.ui.ResizeWindow(s.width, s.height);
        rig.ui.Idle(2);
        const Capture c = rig.ui.Grab();
        ASSERT_EQ(c.width, s.width);
        ASSERT_EQ(c.height, s.height);
        ASSERT_TRUE(
            c.WritePng(CapturePath("lv2-ui-" + std::to_string(s.width) + "x" + std::to_string(s.height) + ".png")));
        const PanelLayout layout = LayOut(true, s.width, s.height);
        ASSERT_EQ(layout.view.width, s.width);
        ASSERT_EQ(layout.view.height, s.height - StripHeight - OwnRowHeight - ControlRowHeight);
        // Each part of the view lands where the scale puts it: compare how much is drawn
        // (not the ground) in each of 8 x 4 tiles with the full-size view's tiles.
        for (int ty = 0; ty < 4; ++ty) {
            for (int tx = 0; tx < 8; ++tx) {
                int drawnFull = 0, drawnScaled = 0;
                for (int y = ty * ViewHeight / 4; y < (ty + 1) * ViewHeight / 4; ++y)
                    for (int x = tx * ViewWidth / 8; x < (tx + 1) * ViewWidth / 8; ++x)
                        drawnFull += full.At(x, y) != Shown(White);
                const int y0 = ty * layout.view.height / 4, y1 = (ty + 1) * layout.view.height / 4;
                const int x0 = tx * layout.view.width / 8, x1 = (tx + 1) * layout.view.width / 8;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) drawnScaled += c.At(x, y) != Shown(White);
                const double fullShare = drawnFull / (ViewWidth / 8.0 * ViewHeight / 4.0);
                const double scaledShare = drawnScaled / static_cast<double>((x1 - x0) * (y1 - y0));
                if (fullShare == 0.0) {
                    EXPECT_EQ(drawnScaled, 0) << "tile " << tx << "," << ty;
                } else {
                    EXPECT_GT(scaledShare, 0.0) << "tile " << tx << "," << ty;
                }
            }
        }
        // The controls keep their rows at the bottom, the knobs spread across the width.
        for (const ControlId k : {ControlId::Attack, ControlId::Mix, ControlId::FocusLp}) {
            const int r = int(k) < ControlCount ? layout.knobRadius : layout.ownKnobRadius;
            const Box& b = layout.controls[int(k)];
            const std::uint32_t knob = c.At(layout.knobX[int(k)], layout.knobY[int(k)] - r);
            EXPECT_NE(knob, White) << ControlPanel::Name(k);
            EXPECT_NE(knob, c.At(b.x + 1, b.y + 1)) << ControlPanel::Name(k) << " on its row's ground";
        }
    }
}

// The host's ui:scaleFactor: at 2 the window is twice as large, its text twice as tall and
// wide, and the pointer lands on the controls where they are drawn.
TEST(Lv2Ui, AtScaleTwoTheWindowAndItsTextAreTwiceTheSize)
{
    // The bounding box of the pixels off the row's ground in the name line of a control.
    struct Extent {
        int width = 0, height = 0;
    };
    const auto nameExtent = [](const Capture& c, const PanelLayout& l, ControlId id, int s) {
        const Box& b = l.controls[int(id)];
        const int top = b.y * s, bottom = (l.knobY[int(id)] - l.knobRadius - 5) * s;
        const std::uint32_t ground = c.At(b.x * s + 2, b.y * s + 2);
        int x0 = c.width, x1 = -1, y0 = c.height, y1 = -1;
        for (int y = top; y < bottom; ++y)
            for (int x = b.x * s; x < (b.x + b.width) * s; ++x)
                if (c.At(x, y) != ground) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        return x1 < 0 ? Extent{} : Extent{x1 - x0 + 1, y1 - y0 + 1};
    };
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        Lv2Host lv2;
        UridMap map;
        Capture at[2];
        for (int s = 1; s <= 2; ++s) {
            UiHost ui(map);
            ui.scaleFactor = static_cast<float>(s);
            ASSERT_TRUE(ui.Open(lv2, stereo));
            ui.Idle(2);
            at[s - 1] = ui.Grab();
            ASSERT_TRUE(at[s - 1].WritePng(CapturePath(
                std::string("lv2-ui-scale-") + std::to_string(s) + "-" + (stereo ? "stereo" : "mono") + ".png")));
            EXPECT_EQ(ui.requested, std::make_pair(s * DefaultWidth(stereo), s * DefaultHeight(stereo)));
            EXPECT_EQ(at[s - 1].width, s * DefaultWidth(stereo));
            EXPECT_EQ(at[s - 1].height, s * DefaultHeight(stereo));
            // A notch on the Attack knob where it is drawn moves it.
            const PanelLayout l = LayOut(stereo, DefaultWidth(stereo), DefaultHeight(stereo));
            const int k = int(ControlId::Attack);
            Act(ui, ScrollUp, s * l.knobX[k], s * l.knobY[k], 1);
            ui.Idle();
            ASSERT_FALSE(ui.writes.empty());
            EXPECT_EQ(ui.writes.back().format, 0u);
            EXPECT_EQ(ui.writes.back().port, ControlPort(stereo, ControlId::Attack));
        }
        const PanelLayout l = LayOut(stereo, DefaultWidth(stereo), DefaultHeight(stereo));
        for (const ControlId id : {ControlId::Attack, ControlId::MasterGain, ControlId::Mix}) {
            SCOPED_TRACE(ControlPanel::Name(id));
            const Extent one = nameExtent(at[0], l, id, 1), two = nameExtent(at[1], l, id, 2);
            ASSERT_GT(one.height, 5) << "the name is written";
            // Within what the font's hinting at the smaller size moves.
            EXPECT_NEAR(two.height, 2 * one.height, 3);
            EXPECT_NEAR(two.width, 2 * one.width, 2 + 0.06 * 2 * one.width);
        }
    }
}

// Typed entry: opened by a double-click on a knob's value text or by Return after a press
// on the knob; Return sets what the table reads from the text, in its unit or as a label;
// a text it does not read writes nothing and leaves the field open until Escape.
TEST(Lv2Ui, TypedEntrySetsAValue)
{
    enum How { DoubleClickText, ReturnOnKnob };
    const struct {
        bool stereo;
        ControlId id;
        How how;
        const char* typed;
        bool accepted;
        float value; // the port's, when accepted
    } rows[] = {
        {true, ControlId::Attack, DoubleClickText, "25", true, 25},
        {false, ControlId::MasterGain, ReturnOnKnob, "-3 dB", true, -3},
        {true, ControlId::MasterGain, DoubleClickText, "2.2", true, 2.25f}, // on the table's grid
        {true, ControlId::Mix, ReturnOnKnob, "37.5", true, 37.5f},
        {false, ControlId::FocusHp, DoubleClickText, "150", true, 150},
        {true, ControlId::SustainShape, DoubleClickText, "Fast", false, 0}, // a word that is no value of it
        {true, ControlId::Sustain, ReturnOnKnob, "500", false, 0},          // out of range
        {false, ControlId::Attack, DoubleClickText, "abc", false, 0},
        {false, ControlId::AttackShape, ReturnOnKnob, "70", true, 70},
    };
    Lv2Host lv2;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.stereo ? "stereo " : "mono ") << ControlPanel::Name(r.id) << " \""
                                        << r.typed << "\"");
        UridMap map;
        UiHost ui(map);
        ASSERT_TRUE(ui.Open(lv2, r.stereo));
        ui.Idle(2);
        const PanelLayout l = LayOut(r.stereo, DefaultWidth(r.stereo), DefaultHeight(r.stereo));
        const int k = int(r.id);
        const Box& text = l.valueText[k];
        if (r.how == DoubleClickText) {
            Act(ui, DoubleClick, text.x + text.width / 2, text.y + text.height / 2, 0);
        } else {
            Act(ui, Click, l.knobX[k], l.knobY[k], 0);
            ui.Key(XK_Return);
        }
        ui.Idle();
        const Capture open = ui.Grab();
        EXPECT_GT(open.Count(Lit, text.x, text.y, text.x + text.width, text.y + text.height), 20)
            << "the field's frame";
        const std::size_t before = ui.writes.size();
        ui.Type(r.typed);
        ui.Key(XK_Return);
        ui.Idle();
        const Capture after = ui.Grab();
        ASSERT_TRUE(after.WritePng(CapturePath("lv2-ui-entry.png")));
        if (r.accepted) {
            ASSERT_EQ(ui.writes.size(), before + 1) << "one write, no flags for the letters typed";
            EXPECT_EQ(ui.writes.back().port, ControlPort(r.stereo, r.id));
            EXPECT_EQ(ui.writes.back().Float(), r.value);
            EXPECT_EQ(after.Count(Lit, text.x, text.y, text.x + text.width, text.y + text.height), 0) << "closed";
            continue;
        }
        EXPECT_EQ(ui.writes.size(), before) << "nothing written";
        const std::uint32_t red = Word(BadgeColour); // the frame of a text that is no value
        EXPECT_GT(after.Count(red, text.x, text.y, text.x + text.width, text.y + text.height), 20) << "marked";
        ui.Key(XK_Escape);
        ui.Idle();
        const Capture closed = ui.Grab();
        EXPECT_EQ(closed.Count(red, text.x, text.y, text.x + text.width, text.y + text.height), 0) << "closed";
        EXPECT_EQ(ui.writes.size(), before);
    }
}

// Each control's tooltip, the table's comment, shows once the pointer has rested on it for
// the tooltip's wait, and goes when the pointer moves to another control or presses.
TEST(Lv2Ui, TooltipsShowTheTablesCommentAfterAWait)
{
    Lv2Host lv2;
    UridMap map;
    UiHost ui(map);
    ASSERT_TRUE(ui.Open(lv2, true));
    ui.Idle(2);
    const PanelLayout l = LayOut(true, DefaultWidth(true), DefaultHeight(true));
    const std::uint32_t ground = Word(TooltipGround);
    const auto tooltipPixels = [&](const Capture& c) { return c.Count(ground, 0, 0, c.width, c.height); };
    ASSERT_EQ(tooltipPixels(ui.Grab()), 0);
    int widest = 0, narrowest = 1 << 30;
    for (const ControlId id : {ControlId::Attack, ControlId::Bypass, ControlId::StereoMode, ControlId::Mix}) {
        SCOPED_TRACE(ControlPanel::Name(id));
        const Box& b = l.controls[int(id)];
        ui.Hover(b.x + b.width / 2, b.y + b.height / 2);
        ui.Idle();
        EXPECT_EQ(tooltipPixels(ui.Grab()), 0) << "not at once";
        std::this_thread::sleep_for(std::chrono::milliseconds(TooltipMilliseconds + 100));
        ui.Idle();
        const Capture c = ui.Grab();
        const int shown = tooltipPixels(c);
        EXPECT_GT(shown, 1000) << "its tooltip";
        widest = std::max(widest, shown);
        narrowest = std::min(narrowest, shown);
        if (id == ControlId::Attack) {
            ASSERT_TRUE(c.WritePng(CapturePath("lv2-ui-tooltip.png")));
        }
    }
    EXPECT_GT(widest, narrowest) << "each control's own sentence";
    const Box& attack = l.controls[int(ControlId::Attack)];
    ui.Button(ButtonPress, Button1, attack.x + attack.width / 2, attack.y + attack.height / 2, 5);
    ui.Button(ButtonRelease, Button1, attack.x + attack.width / 2, attack.y + attack.height / 2, 6);
    ui.Idle();
    EXPECT_EQ(tooltipPixels(ui.Grab()), 0) << "a press hides it";
}

// The controls are framed in their groups: each row's spans hold their group's controls
// and no other, and each span's name is written up its left edge.
TEST(Lv2Ui, ControlsAreFramedInTheirGroups)
{
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        Lv2Host lv2;
        UridMap map;
        UiHost ui(map);
        ASSERT_TRUE(ui.Open(lv2, stereo));
        ui.Idle(2);
        const Capture c = ui.Grab();
        const PanelLayout l = LayOut(stereo, DefaultWidth(stereo), DefaultHeight(stereo));
        ASSERT_EQ(l.groupCount, 4) << "two groups in each row";
        for (int k = 0; k < AllControlCount; ++k) {
            const auto id = static_cast<ControlId>(k);
            if (!HasControl(stereo, id)) continue;
            int holders = 0;
            for (int g = 0; g < l.groupCount; ++g) {
                const Box& s = l.groups[g].box;
                const Box& b = l.controls[k];
                const bool inside = b.x >= s.x && b.x + b.width <= s.x + s.width && b.y == s.y;
                holders += inside;
                if (inside) {
                    EXPECT_EQ(l.groups[g].group, GroupOf(id)) << ControlPanel::Name(id);
                }
            }
            EXPECT_EQ(holders, 1) << ControlPanel::Name(id);
        }
        for (int g = 0; g < l.groupCount; ++g) {
            const Box& s = l.groups[g].box;
            SCOPED_TRACE(GroupNames[static_cast<int>(l.groups[g].group)]);
            const std::uint32_t ground = c.At(s.x + 3, s.y + 2);
            int written = 0;
            for (int y = s.y; y < s.y + s.height; ++y)
                for (int x = s.x + 3; x < s.x + 14; ++x) written += c.At(x, y) != ground;
            EXPECT_GT(written, 40) << "its name";
        }
    }
    EXPECT_EQ(GroupOf(ControlId::Bypass), Group::Output);
    EXPECT_EQ(GroupOf(ControlId::AttackShape), Group::Shaping);
    EXPECT_EQ(GroupOf(ControlId::Lookahead), Group::Detector);
}

TEST(Lv2Ui, MonoShowsTheGainViewAndNoAnalyzer)
{
    Lv2Host lv2;
    UridMap map;
    PluginSession session(lv2, map, false, 44100);
    UiHost ui(map);
    ASSERT_TRUE(ui.Open(lv2, false));
    ui.Idle(2);
    const Capture c = ui.Grab();
    ASSERT_TRUE(c.WritePng(CapturePath("lv2-ui-mono.png")));
    EXPECT_EQ(c.width, DefaultWidth(false));
    EXPECT_EQ(c.height, DefaultHeight(false));
    EXPECT_EQ(c.Count(Shown(White), 0, 0, c.width, c.height), 0) << "no analyzer view";
    const PanelLayout layout = LayOut(false, c.width, c.height);
    for (const Box& tab : layout.tabs) EXPECT_EQ(tab.width, 0) << "no tabs to switch to one";
    // A click where the stereo window has its analyzer tab leaves the gain view.
    const Box analyzerTab = LayOut(true, c.width, c.height).tabs[1];
    ui.Button(ButtonPress, Button1, analyzerTab.x + 4, analyzerTab.y + 4, 1);
    ui.Button(ButtonRelease, Button1, analyzerTab.x + 4, analyzerTab.y + 4, 2);
    ui.Idle(2);
    EXPECT_EQ(ui.Grab().pixels, c.pixels);
    for (const UiWrite& w : ui.writes) EXPECT_EQ(w.format, 0u) << "the mono UI sends no messages";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new VirtualDisplay);
    const int result = RUN_ALL_TESTS();
    // The process-wide font and drawing caches that the UI's text filled are the host
    // program's to release, once every UI is closed, as the renderer does at its end.
    cairo_debug_reset_static_data();
    FcFini();
    return result;
}
