#pragma once

// The UI's six controls without a window: where each knob sits for a window size, what a
// drag, a scroll or a double-click does to its value (counted in the table's steps from
// the control's minimum), and the text it shows, the table's, as the Windows host shows it.

#include <cstdint>
#include <string>

#include "lv2/Controls.h"

namespace quenvar_lv2 {

struct Box {
    int x, y, width, height;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// The window's parts: the analyzer view on top (stereo only), a note line (mono only),
// the controls' row at the bottom.
struct PanelLayout {
    Box view;
    Box note;
    Box controls[ControlCount];
    // Each knob's centre and radius, inside its control's box.
    int knobX[ControlCount], knobY[ControlCount], knobRadius;
};

inline constexpr int ControlRowHeight = 128;
inline constexpr int NoteHeight = 24;
inline constexpr int DefaultWidth(bool stereo)
{
    return stereo ? 1024 : 720;
}
inline constexpr int DefaultHeight(bool stereo)
{
    return stereo ? 512 + ControlRowHeight : NoteHeight + ControlRowHeight;
}
inline constexpr int SmallestWidth = 360;
inline constexpr int SmallestHeight(bool stereo)
{
    return stereo ? 128 + ControlRowHeight : NoteHeight + ControlRowHeight;
}

PanelLayout LayOut(bool stereo, int width, int height);

// A full turn of a knob over this many pixels of vertical drag.
inline constexpr int DragPixelsForFullRange = 256;
// Two presses on one knob within this many milliseconds are a double-click.
inline constexpr unsigned long DoubleClickMilliseconds = 400;

class ControlPanel {
public:
    explicit ControlPanel(bool stereo);

    bool Stereo() const { return stereo; }
    int Step(ControlId c) const { return steps[static_cast<int>(c)]; }
    float Value(ControlId c) const { return ValueOfStep(c, Step(c)); }
    int Largest(ControlId c) const { return LargestStep(c, stereo); }
    // The port's value from the host; true if the step it settles on changed.
    bool SetFromPort(ControlId c, float value);
    // The table's text for the control's value.
    std::string Text(ControlId c) const;
    static std::string Name(ControlId c);

    // Pointer input in window coordinates, time in ms; each returns the control whose
    // value changed (its port to be written), or -1.
    int Press(const PanelLayout& layout, int x, int y, unsigned long time);
    int Drag(int x, int y);
    void Release();
    int Scroll(const PanelLayout& layout, int x, int y, int by);
    int Dragging() const { return dragging; }

private:
    int SetStep(int control, int step);

    bool stereo;
    int steps[ControlCount];
    int dragging = -1;
    int dragStartY = 0;
    int dragStartStep = 0;
    int lastPressed = -1;
    unsigned long lastPressTime = 0;
};

} // namespace quenvar_lv2
