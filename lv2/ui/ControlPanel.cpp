#include "lv2/ui/ControlPanel.h"

#include <algorithm>
#include <cmath>

namespace quenvar_lv2 {

PanelLayout LayOut(bool stereo, int width, int height)
{
    PanelLayout l{};
    const int w = std::max(width, 1);
    const int h = std::max(height, 1);
    const int row = std::min(ControlRowHeight, h);
    const int top = h - row;
    if (stereo) {
        l.view = Box{0, 0, w, top};
    } else {
        l.note = Box{0, 0, w, std::min(NoteHeight, top)};
    }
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

ControlPanel::ControlPanel(bool isStereo) : stereo(isStereo)
{
    for (int k = 0; k < ControlCount; ++k) steps[k] = DefaultStep(static_cast<ControlId>(k));
}

bool ControlPanel::SetFromPort(ControlId c, float value)
{
    const int s = StepOfValue(c, value, stereo);
    const bool changed = s != steps[static_cast<int>(c)];
    steps[static_cast<int>(c)] = s;
    return changed;
}

std::string ControlPanel::Text(ControlId c) const
{
    char text[32];
    return FormatValue(c, Value(c), text, sizeof text);
}

std::string ControlPanel::Name(ControlId c)
{
    return Control(c).name;
}

int ControlPanel::SetStep(int control, int step)
{
    const int s = std::clamp(step, 0, LargestStep(static_cast<ControlId>(control), stereo));
    if (s == steps[control]) return -1;
    steps[control] = s;
    return control;
}

int ControlPanel::Press(const PanelLayout& layout, int x, int y, unsigned long time)
{
    for (int k = 0; k < ControlCount; ++k) {
        if (!layout.controls[k].Contains(x, y)) continue;
        const bool doubleClick = k == lastPressed && time - lastPressTime <= DoubleClickMilliseconds;
        lastPressed = doubleClick ? -1 : k;
        lastPressTime = time;
        if (doubleClick) {
            dragging = -1;
            return SetStep(k, DefaultStep(static_cast<ControlId>(k)));
        }
        dragging = k;
        dragStartY = y;
        dragStartStep = steps[k];
        return -1;
    }
    return -1;
}

int ControlPanel::Drag(int, int y)
{
    if (dragging < 0) return -1;
    // Up raises; the whole range over DragPixelsForFullRange, whatever the range is.
    const int range = LargestStep(static_cast<ControlId>(dragging), stereo);
    const double moved = static_cast<double>(dragStartY - y) * range / DragPixelsForFullRange;
    return SetStep(dragging, dragStartStep + static_cast<int>(std::lround(moved)));
}

void ControlPanel::Release()
{
    dragging = -1;
}

int ControlPanel::Scroll(const PanelLayout& layout, int x, int y, int by)
{
    for (int k = 0; k < ControlCount; ++k)
        if (layout.controls[k].Contains(x, y)) return SetStep(k, steps[k] + by);
    return -1;
}

} // namespace quenvar_lv2
