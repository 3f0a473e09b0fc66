#pragma once

// The UI's six controls without a window: where each knob sits for a window size, what a
// drag, a scroll or a double-click does to its parameter byte, and the text it shows,
// which is the machine's own (DescribeValue), as the Windows host shows it.

#include <cstdint>
#include <string>

#include "lv2/Controls.h"

class TransientMachine;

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
    ~ControlPanel();
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    bool Stereo() const { return stereo; }
    int Byte(Control c) const { return bytes[static_cast<int>(c)]; }
    int Largest(Control c) const { return LargestByte(c, stereo); }
    // The port's value from the host; true if the byte it stands for changed.
    bool SetFromPort(Control c, float value);
    // The machine's text for the control's byte.
    std::string Text(Control c) const;
    static std::string Name(Control c);

    // Pointer input in window coordinates, time in ms; each returns the control whose
    // byte changed (its port to be written), or -1.
    int Press(const PanelLayout& layout, int x, int y, unsigned long time);
    int Drag(int x, int y);
    void Release();
    int Scroll(const PanelLayout& layout, int x, int y, int steps);
    int Dragging() const { return dragging; }

private:
    int SetByte(int control, int byte);

    bool stereo;
    TransientMachine* texts;
    int bytes[ControlCount];
    int dragging = -1;
    int dragStartY = 0;
    int dragStartByte = 0;
    int lastPressed = -1;
    unsigned long lastPressTime = 0;
};

} // namespace quenvar_lv2
