#include "lv2/ui/ControlPanel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace quenvar_lv2 {

namespace {

// The continuous controls' knobs: how many positions, and whether they go along the
// frequency's logarithm (an octave takes the same turn anywhere in the range).
struct KnobLaw {
    ControlId id;
    int positions;
    bool logarithmic;
};
constexpr KnobLaw KnobLaws[] = {
    {ControlId::Mix, 200, false},
    {ControlId::FocusHp, 300, true},
    {ControlId::FocusLp, 300, true},
    {ControlId::Ceiling, 240, false},
};

// Every continuous control has a law, and no choice more segments than a layout holds.
constexpr bool KnobsAndSegmentsFit()
{
    for (const ControlSpec& c : AllControls()) {
        bool law = false;
        for (const KnobLaw& l : KnobLaws) law = law || l.id == c.id;
        if ((c.kind == ValueKind::Continuous) != law || c.labels.size() > MaxSegments) return false;
    }
    return true;
}
static_assert(KnobsAndSegmentsFit());

const KnobLaw* LawOf(ControlId c)
{
    for (const KnobLaw& l : KnobLaws)
        if (l.id == c) return &l;
    return nullptr;
}

// A wheel notch moves a continuous knob by a hundredth of its turn, or with Shift by one
// position.
constexpr int NotchesForFullRange = 100;

// The own row's cells, in the table's order: a knob or an Off/On choice takes two units,
// the three-way Stereo Mode five, so that its labels stay readable side by side down to
// the smallest width.
int Units(ControlId c)
{
    return Control(c).labels.size() > 2 ? 5 : 2;
}

} // namespace

Group GroupOf(ControlId c)
{
    switch (c) {
    case ControlId::Attack:
    case ControlId::Sustain:
    case ControlId::AttackShape:
    case ControlId::SustainShape:
        return Group::Shaping;
    case ControlId::FocusHp:
    case ControlId::FocusLp:
    case ControlId::Listen:
    case ControlId::StereoMode:
    case ControlId::Lookahead:
        return Group::Detector;
    default:
        return Group::Output;
    }
}

Widget WidgetOf(ControlId c)
{
    return Control(c).kind == ValueKind::Choice ? Widget::Segments : Widget::Knob;
}

int Positions(ControlId c)
{
    const KnobLaw* l = LawOf(c);
    return l != nullptr ? l->positions : 0;
}

double ValueAtPosition(ControlId c, double position)
{
    const ControlSpec& s = Control(c);
    const KnobLaw* l = LawOf(c);
    if (l == nullptr) return s.defaultValue;
    const double p = std::clamp(position, 0.0, static_cast<double>(l->positions));
    // At the ends exactly the range's ends, where the focus filters are off.
    if (p == 0.0) return s.minimum;
    if (p == l->positions) return s.maximum;
    if (!l->logarithmic) return s.minimum + (s.maximum - s.minimum) * p / l->positions;
    const double decades = std::log10(s.maximum / s.minimum);
    return s.minimum * std::pow(10.0, decades * p / l->positions);
}

double PositionOfValue(ControlId c, double value)
{
    const ControlSpec& s = Control(c);
    const KnobLaw* l = LawOf(c);
    if (l == nullptr) return 0.0;
    const double v = Settle(c, value);
    if (!l->logarithmic) return (v - s.minimum) * l->positions / (s.maximum - s.minimum);
    return std::log10(v / s.minimum) * l->positions / std::log10(s.maximum / s.minimum);
}

PanelLayout LayOut(bool stereo, int width, int height)
{
    PanelLayout l{};
    const int w = std::max(width, 1);
    const int h = std::max(height, 1);
    // The host's row keeps the bottom whatever the height; the own row gives way first.
    const int row = std::min(ControlRowHeight, h);
    const int own = std::min(OwnRowHeight, h - row);
    const int strip = std::min(StripHeight, h - row - own);
    const int top = h - row - own;
    l.hostRow = Box{0, h - row, w, row};
    l.ownRow = Box{0, top, w, own};
    l.strip = Box{0, top - strip, w, strip};
    l.view = Box{0, 0, w, top - strip};
    // In the strip: the tabs (stereo), the four meters in equal cells, the badge last.
    const int pad = 6;
    int x0 = pad;
    if (stereo) {
        const int tab = std::max(56, w / 14);
        for (int k = 0; k < 2; ++k) l.tabs[k] = Box{x0 + k * tab, l.strip.y + pad, tab, strip - 2 * pad};
        x0 += 2 * tab + 2 * pad;
    }
    const int badge = std::max(72, w / 12);
    l.badge = Box{w - pad - badge, l.strip.y + pad, badge, strip - 2 * pad};
    const int meters = std::max(MeterCount, l.badge.x - pad - x0);
    for (int k = 0; k < MeterCount; ++k) {
        const int mx = x0 + k * meters / MeterCount;
        l.meters[k] = Box{mx, l.strip.y + 2, x0 + (k + 1) * meters / MeterCount - mx - 3 * pad, strip - 4};
    }

    const int cell = w / ControlCount;
    l.knobRadius = std::max(6, std::min(cell, row) / 4);
    for (int k = 0; k < ControlCount; ++k) {
        const int x = k * cell;
        const int cw = k == ControlCount - 1 ? w - x : cell;
        l.controls[k] = Box{x, l.hostRow.y, cw, row};
        l.knobX[k] = x + cw / 2;
        l.knobY[k] = l.hostRow.y + row / 2;
    }

    int units = 0;
    for (int k = ControlCount; k < AllControlCount; ++k)
        if (HasControl(stereo, static_cast<ControlId>(k))) units += Units(static_cast<ControlId>(k));
    const int unit = w / units;
    l.ownKnobRadius = std::max(6, std::min(Units(ControlId::Mix) * unit, own) / 4);
    int x = 0;
    int last = -1;
    for (const ControlId c : OwnRowOrder) {
        const int k = static_cast<int>(c);
        if (!HasControl(stereo, c)) continue;
        const int cw = Units(c) * unit;
        l.controls[k] = Box{x, top, cw, own};
        l.knobX[k] = x + cw / 2;
        l.knobY[k] = top + own / 2;
        x += cw;
        last = k;
    }
    // The last cell takes what the division left over.
    if (last >= 0) l.controls[last].width = w - l.controls[last].x;
    for (int k = 0; k < AllControlCount; ++k) {
        const auto c = static_cast<ControlId>(k);
        if (!HasControl(stereo, c) || WidgetOf(c) != Widget::Knob) continue;
        const int r = k < ControlCount ? l.knobRadius : l.ownKnobRadius;
        const Box& b = l.controls[k];
        l.valueText[k] = Box{b.x + 4, l.knobY[k] + r + 8, std::max(1, b.width - 8), 18};
    }
    for (int k = 0; k < AllControlCount; ++k) {
        const auto c = static_cast<ControlId>(k);
        if (!HasControl(stereo, c) || WidgetOf(c) != Widget::Segments) continue;
        // Where a knob would be, a bar of segments as tall as a line of text and a half, one
        // for each value the plug-in takes.
        const Box& b = l.controls[k];
        const int n = LargestStep(c, stereo) + 1;
        const int barWidth = std::max(n, b.width - 8);
        const int barHeight = std::min(24, b.height);
        const int bx = b.x + (b.width - barWidth) / 2;
        // Each segment as wide as its label wants, with room around it: a long label
        // ("Left/Right") keeps a readable size beside short ones.
        int weights[MaxSegments] = {};
        int total = 0;
        for (int s = 0; s < n; ++s) total += weights[s] = static_cast<int>(std::strlen(PortChoiceLabel(c, s))) + 4;
        for (int s = 0, before = 0; s < n; before += weights[s], ++s) {
            const int sx = bx + before * barWidth / total;
            const int ex = bx + (before + weights[s]) * barWidth / total;
            l.segments[k][s] = Box{sx, l.knobY[k] - barHeight / 2, ex - sx, barHeight};
        }
    }
    // The groups' spans: the own row, then the host's, each a run of neighbouring cells.
    // The row's controls left to right: the own row's in its order, the host's in the table's.
    ControlId order[AllControlCount];
    std::copy(std::begin(OwnRowOrder), std::end(OwnRowOrder), order);
    for (int k = 0; k < ControlCount; ++k) order[std::size(OwnRowOrder) + k] = static_cast<ControlId>(k);
    {
        for (const ControlId c : order) {
            const int k = static_cast<int>(c);
            const Box& b = l.controls[k];
            if (!HasControl(stereo, c) || b.width <= 0) continue;
            GroupSpan* span = l.groupCount > 0 ? &l.groups[l.groupCount - 1] : nullptr;
            const bool sameRow = span != nullptr && span->box.y == b.y;
            if (sameRow && span->group == GroupOf(c)) {
                span->box.width = b.x + b.width - span->box.x;
            } else if (l.groupCount < MaxGroupSpans) {
                l.groups[l.groupCount++] = GroupSpan{GroupOf(c), b};
            }
        }
    }
    return l;
}

ControlPanel::ControlPanel(bool isStereo) : stereo(isStereo)
{
    for (int k = 0; k < AllControlCount; ++k)
        values[k] = static_cast<float>(Control(static_cast<ControlId>(k)).defaultValue);
}

double ControlPanel::Position(ControlId c) const
{
    return Positions(c) > 0 ? PositionOfValue(c, Value(c)) : Step(c);
}

int ControlPanel::Largest(ControlId c) const
{
    return Positions(c) > 0 ? Positions(c) : LargestStep(c, stereo);
}

bool ControlPanel::SetFromPort(ControlId c, float value)
{
    if (!Has(c)) return false;
    // A continuous value stays as the host sent it (within the range); others settle on
    // their steps, as the plug-in reads them.
    const float settled = Positions(c) > 0 ? static_cast<float>(SettledValue(c, value, stereo))
                                           : ValueOfStep(c, StepOfValue(c, value, stereo));
    return SetValue(static_cast<int>(c), settled) >= 0;
}

std::string ControlPanel::Text(ControlId c) const
{
    if (c == ControlId::Bypass) return PortChoiceLabel(c, Value(c));
    char text[32];
    return FormatValue(c, Value(c), text, sizeof text);
}

std::string ControlPanel::Name(ControlId c)
{
    if (c == ControlId::FocusHp) return "Focus HP";
    if (c == ControlId::FocusLp) return "Focus LP";
    return PortName(c);
}

int ControlPanel::SetValue(int control, float value)
{
    if (value == values[control]) return -1;
    values[control] = value;
    return control;
}

int ControlPanel::SetPosition(int control, double position)
{
    const auto c = static_cast<ControlId>(control);
    if (Positions(c) > 0) return SetValue(control, static_cast<float>(ValueAtPosition(c, position)));
    const int s = std::clamp(static_cast<int>(std::lround(position)), 0, LargestStep(c, stereo));
    return SetValue(control, ValueOfStep(c, s));
}

int ControlPanel::HitControl(const PanelLayout& layout, int x, int y) const
{
    for (int k = 0; k < AllControlCount; ++k)
        if (Has(static_cast<ControlId>(k)) && layout.controls[k].Contains(x, y)) return k;
    return -1;
}

int ControlPanel::Press(const PanelLayout& layout, int x, int y, unsigned long time, bool fine)
{
    const int k = HitControl(layout, x, y);
    if (entering >= 0 && !(k == entering && layout.valueText[k].Contains(x, y))) CancelEntry();
    if (k < 0) return -1;
    focused = k;
    const auto c = static_cast<ControlId>(k);
    if (WidgetOf(c) == Widget::Segments) {
        // A segment is its label's value; a press beside the bar changes nothing.
        lastPressed = -1;
        for (int s = 0; s <= LargestStep(c, stereo); ++s)
            if (layout.segments[k][s].Contains(x, y)) return SetValue(k, ValueOfStep(c, s));
        return -1;
    }
    const bool doubleClick = k == lastPressed && time - lastPressTime <= DoubleClickMilliseconds;
    lastPressed = doubleClick ? -1 : k;
    lastPressTime = time;
    if (doubleClick) {
        dragging = -1;
        if (layout.valueText[k].Contains(x, y)) {
            OpenEntry(c);
            return -1;
        }
        return SetValue(k, static_cast<float>(Control(c).defaultValue));
    }
    dragging = k;
    dragFine = fine;
    dragStartY = y;
    dragStartPosition = Position(c);
    dragStartValue = Value(c);
    return -1;
}

int ControlPanel::Drag(int, int y, bool fine)
{
    if (dragging < 0) return -1;
    const auto c = static_cast<ControlId>(dragging);
    const bool continuous = Positions(c) > 0;
    // Shift pressed or let go during a drag goes on from where the knob is.
    if (continuous && fine != dragFine) {
        dragFine = fine;
        dragStartY = y;
        dragStartPosition = Position(c);
        dragStartValue = Value(c);
        return -1;
    }
    // Up raises; the whole range over DragPixelsForFullRange, whatever the range is.
    const int grid = continuous && dragFine ? FineFactor : 1;
    const double moved = static_cast<double>(dragStartY - y) * Largest(c) / DragPixelsForFullRange / grid;
    const long units = std::lround(moved * grid);
    // Back where it started, the knob has its value from the start again; else it lands on
    // its grid.
    if (units == 0) return SetValue(dragging, dragStartValue);
    const double position = (std::round(dragStartPosition * grid) + static_cast<double>(units)) / grid;
    return SetPosition(dragging, std::clamp(position, 0.0, static_cast<double>(Largest(c))));
}

void ControlPanel::Release()
{
    dragging = -1;
}

bool ControlPanel::OpenEntry(ControlId c)
{
    if (!Has(c) || WidgetOf(c) != Widget::Knob) return false;
    entering = static_cast<int>(c);
    dragging = -1;
    entry.clear();
    rejected = false;
    return true;
}

void ControlPanel::Type(const std::string& text)
{
    if (entering < 0) return;
    // A field for a value: printable characters, and no more than a value's text needs.
    for (const char ch : text)
        if (ch >= ' ' && ch <= '~' && entry.size() < 24) entry += ch;
    rejected = false;
}

void ControlPanel::Erase()
{
    if (entering < 0 || entry.empty()) return;
    entry.pop_back();
    rejected = false;
}

int ControlPanel::CommitEntry()
{
    if (entering < 0) return -1;
    const auto c = static_cast<ControlId>(entering);
    const std::optional<double> value = ParseValue(c, entry);
    if (!value || *value > LargestValue(c, stereo)) {
        rejected = true;
        return -1;
    }
    const int k = entering;
    CancelEntry();
    const auto v = static_cast<float>(*value);
    const float settled =
        Positions(c) > 0 ? static_cast<float>(SettledValue(c, v, stereo)) : ValueOfStep(c, StepOfValue(c, v, stereo));
    return SetValue(k, settled);
}

void ControlPanel::CancelEntry()
{
    entering = -1;
    entry.clear();
    rejected = false;
}

int ControlPanel::Scroll(const PanelLayout& layout, int x, int y, int by, bool fine)
{
    const int k = HitControl(layout, x, y);
    if (k < 0) return -1;
    const auto c = static_cast<ControlId>(k);
    const double notch = Positions(c) > 0 && !fine ? Positions(c) / static_cast<double>(NotchesForFullRange) : 1.0;
    const double position = std::round(Position(c)) + by * notch;
    return SetPosition(k, std::clamp(position, 0.0, static_cast<double>(Largest(c))));
}

} // namespace quenvar_lv2
