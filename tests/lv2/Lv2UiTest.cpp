// The plug-ins' UI in its window, on a virtual display, loaded by a host built on suil:
// the analyzer view shows the painter's pixels and colours once drums have played, its
// keys act on the columns drawn after them, the controls move the plug-in's ports and
// show the machine's texts, and the view scales with the window.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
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
    } rows[] = {{MonoUri, "urn:quenvar:mono#ui", 0}, {StereoUri, "urn:quenvar:stereo#ui", 1}};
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
    EXPECT_EQ(before.Count(White, 0, 0, ViewWidth, ViewHeight), ViewWidth * ViewHeight) << "nothing drawn yet";

    // The UI asked for the history on opening.
    ASSERT_FALSE(rig.ui.writes.empty());
    const AnalyzerMessage first = ReadAnalyzerMessage(rig.urids, AsAtom(rig.ui.writes.front().data));
    EXPECT_EQ(first.kind, MessageKind::HistoryRequest);
    EXPECT_EQ(rig.ui.writes.front().port, StereoControlAtomPort);

    rig.Play(3.0);
    rig.ui.Idle();
    const Capture after = rig.ui.Grab();
    ASSERT_TRUE(after.WritePng(CapturePath("lv2-ui-stereo.png")));
    for (const Rgb8& c : AttackColours) EXPECT_GT(after.Count(c.Word(), 0, 0, ViewWidth, ViewHeight), 20) << c.Word();
    for (const Rgb8& c : SustainColours) EXPECT_GT(after.Count(c.Word(), 0, 0, ViewWidth, ViewHeight), 20) << c.Word();
    // At its own size the view is the painter's pixels, exactly.
    int differing = 0;
    for (int y = 0; y < ViewHeight; ++y)
        for (int x = 0; x < ViewWidth; ++x) differing += after.At(x, y) != rig.reference.Canvas().Pixel(x, y);
    EXPECT_EQ(differing, 0);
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
    for (const Rgb8& p : plot) EXPECT_GT(c.Count(p.Word(), 0, 0, ViewWidth, ViewHeight), 500) << p.Word();
    EXPECT_EQ(c.Count(0x000080, 0, 0, ViewWidth, ViewHeight), 0) << "no history over the plot";
    rig.ui.Key(XK_z);
    rig.ui.Idle();
    rig.Play(0.5);
    c = rig.ui.Grab();
    EXPECT_GT(c.Count(0x000080, 0, 0, ViewWidth, ViewHeight), 0) << "the history again";
}

// A drag, a scroll and a double-click each write the control's port; the plug-in takes
// the value, and the UI shows the machine's text for it.
TEST(Lv2Ui, ControlsMoveThePluginsPorts)
{
    enum Action { DragUp, DragDown, ScrollUp, ScrollDown, DoubleClick };
    const struct {
        bool stereo;
        ControlId control;
        Action action;
        int amount;    // pixels or steps
        int startStep; // set by the host first
        int expectedStep;
    } rows[] = {
        {true, ControlId::Attack, DragUp, 64, 64, 64 + 32},      {true, ControlId::Sustain, DragDown, 128, 64, 0},
        {true, ControlId::MasterGain, ScrollUp, 3, 64, 67},      {true, ControlId::AttackShape, ScrollDown, 5, 64, 59},
        {true, ControlId::SustainShape, DoubleClick, 0, 10, 64}, {true, ControlId::Bypass, DragUp, 256, 0, 2},
        {false, ControlId::Bypass, DragUp, 256, 0, 1},           {false, ControlId::Attack, DoubleClick, 0, 100, 64},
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
        const int x = layout.knobX[int(r.control)];
        const int y = layout.knobY[int(r.control)];
        const Capture before = ui.Grab();
        ui.writes.clear();
        ui.forwarded = 0;
        Time t = 1000;
        switch (r.action) {
        case DragUp:
        case DragDown: {
            ui.Button(ButtonPress, Button1, x, y, t);
            const int sign = r.action == DragUp ? -1 : 1;
            for (int moved = 8; moved <= r.amount; moved += 8) ui.Motion(x, y + sign * moved, t += 10);
            ui.Button(ButtonRelease, Button1, x, y + sign * r.amount, t += 10);
            break;
        }
        case ScrollUp:
        case ScrollDown:
            for (int k = 0; k < r.amount; ++k) {
                ui.Button(ButtonPress, r.action == ScrollUp ? Button4 : Button5, x, y, t += 10);
                ui.Button(ButtonRelease, r.action == ScrollUp ? Button4 : Button5, x, y, t += 10);
            }
            break;
        case DoubleClick:
            ui.Button(ButtonPress, Button1, x, y, t);
            ui.Button(ButtonRelease, Button1, x, y, t += 50);
            ui.Button(ButtonPress, Button1, x, y, t += 100);
            ui.Button(ButtonRelease, Button1, x, y, t += 50);
            break;
        }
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

        // The value's text below the knob is redrawn; the other controls' stay as they were.
        const Capture after = ui.Grab();
        for (int k = 0; k < ControlCount; ++k) {
            const Box& b = layout.controls[k];
            int changed = 0;
            for (int yy = y + layout.knobRadius + 6; yy < b.y + b.height; ++yy)
                for (int xx = b.x; xx < b.x + b.width; ++xx) changed += before.At(xx, yy) != after.At(xx, yy);
            if (k == int(r.control)) {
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
    // steps from its minimum are the host's bytes.
    TestMachine texts;
    for (bool stereo : {false, true}) {
        ControlPanel panel(stereo);
        for (int k = 0; k < ControlCount; ++k) {
            const auto c = static_cast<ControlId>(k);
            for (int b = 0; b <= LargestStep(c, stereo); ++b) {
                panel.SetFromPort(c, ValueOfStep(c, b));
                EXPECT_EQ(panel.Step(c), b);
                EXPECT_EQ(panel.Text(c), std::string(texts->DescribeValue(k, b))) << ControlPanel::Name(c) << " " << b;
            }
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
    } sizes[] = {{512, 256 + ControlRowHeight}, {1400, 900}, {700, 500}};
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
        ASSERT_EQ(layout.view.height, s.height - ControlRowHeight);
        // Each part of the view lands where the scale puts it: compare how much is drawn
        // (not white) in each of 8 x 4 tiles with the full-size view's tiles.
        for (int ty = 0; ty < 4; ++ty) {
            for (int tx = 0; tx < 8; ++tx) {
                int drawnFull = 0, drawnScaled = 0;
                for (int y = ty * ViewHeight / 4; y < (ty + 1) * ViewHeight / 4; ++y)
                    for (int x = tx * ViewWidth / 8; x < (tx + 1) * ViewWidth / 8; ++x)
                        drawnFull += full.At(x, y) != White;
                const int y0 = ty * layout.view.height / 4, y1 = (ty + 1) * layout.view.height / 4;
                const int x0 = tx * layout.view.width / 8, x1 = (tx + 1) * layout.view.width / 8;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) drawnScaled += c.At(x, y) != White;
                const double fullShare = drawnFull / (ViewWidth / 8.0 * ViewHeight / 4.0);
                const double scaledShare = drawnScaled / static_cast<double>((x1 - x0) * (y1 - y0));
                if (fullShare == 0.0) {
                    EXPECT_EQ(drawnScaled, 0) << "tile " << tx << "," << ty;
                } else {
                    EXPECT_GT(scaledShare, 0.0) << "tile " << tx << "," << ty;
                }
            }
        }
        // The controls keep their row at the bottom, the knobs spread across the width.
        const int x = layout.knobX[int(ControlId::Attack)];
        const int y = layout.knobY[int(ControlId::Attack)] - layout.knobRadius;
        EXPECT_NE(c.At(x, y), White);
    }
}

TEST(Lv2Ui, MonoShowsTheControlsAndANote)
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
    EXPECT_EQ(c.Count(White, 0, 0, c.width, c.height), 0) << "no analyzer view";
    const PanelLayout layout = LayOut(false, c.width, c.height);
    const std::uint32_t panel = c.At(2, 2);
    int text = 0;
    for (int y = layout.note.y; y < layout.note.y + layout.note.height; ++y)
        for (int x = 0; x < c.width; ++x) text += c.At(x, y) != panel;
    EXPECT_GT(text, 200) << "the note is written";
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
