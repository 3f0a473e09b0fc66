#pragma once

// The UI's controls without a window: where each sits for a window size, what a drag, a
// scroll, a double-click or a click on a segment does to its value, and the text it shows,
// the table's. The host's six but the three-way Bypass are knobs counted in the table's
// steps from the minimum, as the Windows host counts its bytes; the processor's continuous
// controls are knobs counted in positions along a law of their own (linear, or logarithmic
// in Hz); every choice, the Bypass too, is a row of segments, one per value it takes.

#include <cstdint>
#include <iterator>
#include <string>

#include "lv2/Controls.h"

namespace quenvar_lv2 {

struct Box {
    int x, y, width, height;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

enum class Widget { Knob, Segments };
inline constexpr int MaxSegments = 3;

// The window's parts: the view on top (the gain view, or in stereo the analyzer view),
// a strip under it with the meters (and in stereo the switch between the views, two tabs),
// the processor's own controls in a row above the host's six, which keep the bottom row.
// A control the plug-in lacks has an empty box.
enum class Meter { Input, Output, Gain, Ceiling };
inline constexpr int MeterCount = 4;
// The controls' groups, as the window frames them: what shapes the hits, what the detector
// hears, and the output. Each row shows the controls of a group it holds as one span of cells.
enum class Group { Output, Shaping, Detector };
inline constexpr int GroupCount = 3;
inline constexpr const char* GroupNames[GroupCount] = {"Output", "Shaping", "Detector"};
Group GroupOf(ControlId c);
// The processor's own controls left to right in their row: each group's together, the
// output's first.
inline constexpr ControlId OwnRowOrder[] = {
    ControlId::Mix,     ControlId::Delta,  ControlId::Ceiling,    ControlId::Limiter,   ControlId::FocusHp,
    ControlId::FocusLp, ControlId::Listen, ControlId::StereoMode, ControlId::Lookahead,
};
static_assert(std::size(OwnRowOrder) == AllControlCount - ControlCount);
// At most two groups a row.
inline constexpr int MaxGroupSpans = 4;
struct GroupSpan {
    Group group;
    Box box;
};

struct PanelLayout {
    Box view;
    Box strip;
    Box tabs[2]; // Gain, Analyzer; empty in mono
    Box meters[MeterCount];
    Box badge; // where "Bypassed" shows
    Box ownRow;
    Box hostRow;
    Box controls[AllControlCount];
    // Each knob's centre inside its control's box, and the knobs' radius in each row.
    int knobX[AllControlCount], knobY[AllControlCount];
    int knobRadius, ownKnobRadius;
    // A choice's segments, one per label, side by side.
    Box segments[AllControlCount][MaxSegments];
    // A knob's value text under it, where a double-click opens the typed entry.
    Box valueText[AllControlCount];
    // Each row's groups, left to right, the own row's first.
    GroupSpan groups[MaxGroupSpans];
    int groupCount;
};

inline constexpr int ControlRowHeight = 128;
inline constexpr int OwnRowHeight = 112;
inline constexpr int StripHeight = 36;
// The mono window's gain view; the stereo window's views are the analyzer's size.
inline constexpr int MonoViewHeight = 240;
inline constexpr int DefaultWidth(bool stereo)
{
    return stereo ? 1024 : 720;
}
inline constexpr int DefaultHeight(bool stereo)
{
    return (stereo ? 512 : MonoViewHeight) + StripHeight + OwnRowHeight + ControlRowHeight;
}
// Below this the choices' labels and the meters' names and values would no longer fit
// at a readable size.
inline constexpr int SmallestWidth = 720;
inline constexpr int SmallestHeight(bool stereo)
{
    return (stereo ? 128 : 96) + StripHeight + OwnRowHeight + ControlRowHeight;
}

PanelLayout LayOut(bool stereo, int width, int height);

// A full turn of a knob over this many pixels of vertical drag; with Shift held, over ten
// times as many, on a grid ten times as fine (continuous controls only: the host's six
// keep their steps).
inline constexpr int DragPixelsForFullRange = 256;
inline constexpr int FineFactor = 10;
// Two presses on one knob within this many milliseconds are a double-click.
inline constexpr unsigned long DoubleClickMilliseconds = 400;
// The pointer resting on a control this long shows its tooltip, the table's comment.
inline constexpr int TooltipMilliseconds = 500;

// How the UI shows a control, and for a continuous one how many positions its knob has
// (the Mix's 200 are 0.5 % each, the focus filters' 300 a hundredth of a decade each, the
// ceiling's 240 a tenth of a dB each).
Widget WidgetOf(ControlId c);
int Positions(ControlId c);
// A continuous control's value at a position along its law (0 to Positions(c)), and back.
double ValueAtPosition(ControlId c, double position);
double PositionOfValue(ControlId c, double value);

class ControlPanel {
public:
    explicit ControlPanel(bool stereo);

    bool Stereo() const { return stereo; }
    bool Has(ControlId c) const { return HasControl(stereo, c); }
    // A stepped control's (every one but the continuous ones) step from its minimum.
    int Step(ControlId c) const { return StepOfValue(c, values[static_cast<int>(c)], stereo); }
    // The port's value.
    float Value(ControlId c) const { return values[static_cast<int>(c)]; }
    // Where the knob stands, from 0 to Largest(c): the step, or the position along the law.
    double Position(ControlId c) const;
    int Largest(ControlId c) const;
    // The port's value from the host; true if the value it settles on changed.
    bool SetFromPort(ControlId c, float value);
    // The table's text for the control's value.
    std::string Text(ControlId c) const;
    // The control's name as the window shows it (the focus filters' in short).
    static std::string Name(ControlId c);

    // Pointer input in window coordinates, time in ms, fine while Shift is held; each
    // returns the control whose value changed (its port to be written), or -1.
    int Press(const PanelLayout& layout, int x, int y, unsigned long time, bool fine = false);
    int Drag(int x, int y, bool fine = false);
    void Release();
    int Scroll(const PanelLayout& layout, int x, int y, int by, bool fine = false);
    int Dragging() const { return dragging; }
    // The control under the pointer, or -1.
    int ControlAt(const PanelLayout& layout, int x, int y) const { return HitControl(layout, x, y); }

    // Typed entry: a small text field over a knob's value, opened by a double-click on its
    // value text or by Return on the knob pressed last. Return sets the value the table
    // reads from the text (params' ParseValue: a number in the unit, or a label); a text
    // it does not read keeps the field open, marked; Escape or a press elsewhere closes it.
    int Focused() const { return focused; }
    bool OpenEntry(ControlId c);
    int Entering() const { return entering; }
    const std::string& EntryText() const { return entry; }
    bool EntryRejected() const { return rejected; }
    void Type(const std::string& text);
    void Erase();
    // The control whose value changed, or -1.
    int CommitEntry();
    void CancelEntry();

private:
    int SetValue(int control, float value);
    int SetPosition(int control, double position);
    int HitControl(const PanelLayout& layout, int x, int y) const;

    bool stereo;
    float values[AllControlCount];
    int dragging = -1;
    bool dragFine = false;
    int dragStartY = 0;
    double dragStartPosition = 0;
    float dragStartValue = 0;
    int lastPressed = -1;
    unsigned long lastPressTime = 0;
    int focused = -1;
    int entering = -1;
    std::string entry;
    bool rejected = false;
};

} // namespace quenvar_lv2
