#pragma once

// A stereo plug-in with its UI open, playing the drum loop through both, and a view of
// the test's own fed with the same columns for reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "lv2/AnalyzerProtocol.h"
#include "lv2/Controls.h"
#include "lv2/ui/AnalyzerView.h"
#include "lv2/ui/ControlPanel.h"
#include "lv2/ui/LevelDrawing.h"
#include "signals/DrumLoop.h"

// Last: it brings Xlib, whose macros would break the headers above.
#include "UiHost.h"

inline constexpr Rgb8 AttackColours[] = {{0, 0, 128}, {0, 255, 255}, {0, 0, 255}, {128, 0, 0}};
inline constexpr Rgb8 SustainColours[] = {{0, 128, 0}, {255, 0, 0}, {255, 255, 0}, {255, 128, 0}};
inline constexpr std::uint32_t White = 0xFFFFFF;
// The view's rows above the time axis, which are the painter's picture alone.
inline constexpr int PaintedRows = quenvar_lv2::AnalyzerView::Height - quenvar_lv2::SweepAxisHeight;
// A colour the painter drew, as the window shows it on its dark ground.
inline constexpr std::uint32_t Shown(std::uint32_t painted)
{
    return quenvar_lv2::ShownColour(painted);
}
inline constexpr int ViewWidth = quenvar_lv2::AnalyzerView::Width;
inline constexpr int ViewHeight = quenvar_lv2::AnalyzerView::Height;

inline std::string CapturePath(const std::string& name)
{
    return std::string(QUENVAR_UI_CAPTURE_DIR) + "/" + name;
}

// A colour as the window's pixels hold it, through cairo as the UI draws it.
inline std::uint32_t Word(quenvar_lv2::Rgb c)
{
    std::uint32_t pixel = 0;
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(&pixel), CAIRO_FORMAT_RGB24, 1, 1, 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return pixel & 0xFFFFFFu;
}

// A click on one of the stereo window's tabs (0: the gain view, 1: the analyzer) at its
// default size.
inline void ShowTab(UiHost& ui, int tab)
{
    const quenvar_lv2::PanelLayout l =
        quenvar_lv2::LayOut(true, quenvar_lv2::DefaultWidth(true), quenvar_lv2::DefaultHeight(true));
    const quenvar_lv2::Box& b = l.tabs[tab];
    ui.Button(ButtonPress, Button1, b.x + b.width / 2, b.y + b.height / 2, 1);
    ui.Button(ButtonRelease, Button1, b.x + b.width / 2, b.y + b.height / 2, 2);
    ui.Idle();
}

// A stereo plug-in and its open UI, with the drum loop to play through them.
struct Rig {
    Rig() : urids(&map.map), session(lv2, map, true, 44100), ui(map)
    {
        session.controls[int(quenvar_lv2::ControlId::Attack)] = 40;
        session.controls[int(quenvar_lv2::ControlId::Sustain)] = -20;
    }
    // Opens the UI and, as hosts do, tells it the controls' values; on the analyzer's tab
    // unless asked for the gain view, the window's first.
    bool Open(bool analyzer = true)
    {
        if (!ui.Open(lv2, true)) return false;
        for (int k = 0; k < quenvar_lv2::ControlCount; ++k)
            ui.ControlChanged(quenvar_lv2::ControlPort(true, static_cast<ControlId>(k)), session.controls[k]);
        if (analyzer) ShowTab(ui, 1);
        return true;
    }

    // Plays `seconds` of the loop (from where the last call ended) in host blocks,
    // forwarding what the UI wrote and handing the notify events to it, with idle calls.
    // Also feeds the same events to a view of the test's own, for reference.
    void Play(double seconds, int block = 512)
    {
        const std::size_t frames = loop.frames.size() / 2;
        const auto total = static_cast<std::size_t>(seconds * 44100);
        for (std::size_t done = 0; done < total; done += static_cast<std::size_t>(block)) {
            ui.Forward(session);
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(block), total - done);
            const std::size_t at = position % frames;
            const std::size_t run = std::min(n, frames - at);
            const PluginSession::Events events = session.Run(&loop.frames[2 * at], run);
            position += run;
            for (const auto& e : events) {
                const quenvar_lv2::AnalyzerMessage m = ReadAnalyzerMessage(urids, AsAtom(e));
                if (m.kind == quenvar_lv2::MessageKind::Column) {
                    reference.Receive(m.sequence, m.index, m.column);
                    lastIndex = m.index;
                }
                if (m.kind == quenvar_lv2::MessageKind::Flags) reference.SetFlags(m.flags);
            }
            if (ui.IsOpen()) {
                ui.Notify(events);
                ui.Idle();
            }
            reference.Paint();
        }
    }

    Lv2Host lv2;
    UridMap map;
    quenvar_lv2::AnalyzerUrids urids;
    PluginSession session;
    UiHost ui;
    DrumLoop loop = SynthesizeDrumLoop();
    std::size_t position = 0;
    quenvar_lv2::AnalyzerView reference;
    int lastIndex = -1;
};
