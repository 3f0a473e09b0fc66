/*
 * Keeps one byte per control and turns port values, presses, drags and wheel steps into changes of
 * it. Hit tests use the boxes of a PanelLayout the caller passes in. Press picks the control that
 * later Drag calls move, until Release. Pointer changes all go through SetByte, which clamps them
 * and returns -1 when the byte stays as it was, so a caller can write a port just for a real
 * change.
 */
#include "lv2/ui/ControlPanel.h"

#include <algorithm>
#include <cmath>

#include "host/HostDestructor.h"
#include "machine/TransientMachine.h"

namespace quenvar_lv2 {

PanelLayout LayOut(bool stereo, int width, int height)
{
    PanelLayout l{};
    const int w = std::max(width, 1);
    const int h = std::max(height, 1);
    // The controls' row takes its height first; in a short window the part above shrinks, down to
    // 0.
    const int row = std::min(ControlRowHeight, h);
    const int top = h - row;
    if (stereo) {
        l.view = Box{0, 0, w, top};
    } else {
        l.note = Box{0, 0, w, std::min(NoteHeight, top)};
    }
    // The last control takes the division's remainder: 1024 pixels over six controls give cells of
    // 170 and a last one of 1024 - 850 = 174.
    const int cell = w / ControlCount;
    l.knobRadius = std::max(6, std::min(cell, row) / 4);
    for (int k = 0; k < ControlCount; ++k) {
        const int x = k * cell;
        const int cw = k == ControlCount - 1 ? w - x : cell;
        l.controls[k] = Box{x, top, cw, row};
        l.knobX[k] = x + cw / 2;
        l.knobY[k] = top + row / 2;
    }
    return l;
}

ControlPanel::ControlPanel(bool isStereo) : stereo(isStereo), texts(NewTransientMachine())
{
    for (int k = 0; k < ControlCount; ++k) bytes[k] = Parameter(k).defaultValue;
}

ControlPanel::~ControlPanel()
{
    if (texts != nullptr) texts->Destroy(DestroyAndFree);
}

bool ControlPanel::SetFromPort(Control c, float value)
{
    const int b = ToByte(c, value, stereo);
    const bool changed = b != bytes[static_cast<int>(c)];
    bytes[static_cast<int>(c)] = b;
    return changed;
}

std::string ControlPanel::Text(Control c) const
{
    const char* t = texts != nullptr ? texts->DescribeValue(static_cast<int>(c), bytes[static_cast<int>(c)]) : nullptr;
    return t != nullptr ? t : "";
}

std::string ControlPanel::Name(Control c)
{
    return Parameter(static_cast<int>(c)).description;
}

int ControlPanel::SetByte(int control, int byte)
{
    const int b = std::clamp(byte, 0, LargestByte(static_cast<Control>(control), stereo));
    if (b == bytes[control]) return -1;
    bytes[control] = b;
    return control;
}

int ControlPanel::Press(const PanelLayout& layout, int x, int y, unsigned long time)
{
    for (int k = 0; k < ControlCount; ++k) {
        if (!layout.controls[k].Contains(x, y)) continue;
        const bool doubleClick = k == lastPressed && time - lastPressTime <= DoubleClickMilliseconds;
        // Forgetting the control after a double-click makes a third quick press start a new drag
        // instead of resetting again.
        lastPressed = doubleClick ? -1 : k;
        lastPressTime = time;
        if (doubleClick) {
            dragging = -1;
            return SetByte(k, Parameter(k).defaultValue);
        }
        dragging = k;
        dragStartY = y;
        dragStartByte = bytes[k];
        return -1;
    }
    return -1;
}

int ControlPanel::Drag(int, int y)
{
    if (dragging < 0) return -1;
    // Up raises; the whole range over DragPixelsForFullRange, whatever the range is.
    const int range = LargestByte(static_cast<Control>(dragging), stereo);
    // Measured from the press, not from the last motion, so rounding never adds up. With a range
    // of 100, 64 pixels up give 64 * 100 / 256 = 25 steps.
    const double moved = static_cast<double>(dragStartY - y) * range / DragPixelsForFullRange;
    return SetByte(dragging, dragStartByte + static_cast<int>(std::lround(moved)));
}

void ControlPanel::Release()
{
    dragging = -1;
}

int ControlPanel::Scroll(const PanelLayout& layout, int x, int y, int steps)
{
    for (int k = 0; k < ControlCount; ++k)
        if (layout.controls[k].Contains(x, y)) return SetByte(k, bytes[k] + steps);
    return -1;
}

} // namespace quenvar_lv2
