// The plug-ins' UI: an X11 window drawn with cairo, embedded in the host's. Both show the
// gain view and the meters from the levels the plug-in sends, and the stereo UI on its
// second tab the analyzer view, painted by the Windows window's painter from columns;
// both reach it as atoms (no instance access, so it works in another process or through a
// bridge). Under them the controls with the table's value texts: the host's six in the
// bottom row, the processor's own in a row above them.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lv2/AnalyzerProtocol.h"
#include "lv2/Controls.h"
#include "lv2/ui/AnalyzerView.h"
#include "lv2/ui/ControlPanel.h"
#include "lv2/ui/LevelDrawing.h"
#include "lv2/ui/LevelHistory.h"

// Xlib's macros (Bool, None, ...) would break the LV2 and project headers: it comes last.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace {

using namespace quenvar_lv2;

constexpr const char* MonoUiUri = "urn:quenvar:mono#ui";
constexpr const char* StereoUiUri = "urn:quenvar:stereo#ui";

constexpr const char* TabNames[2] = {"Gain", "Analyzer"};

constexpr Rgb Panel{0.16, 0.17, 0.20};
constexpr Rgb PanelText{0.86, 0.87, 0.90};
constexpr Rgb KnobTrack{0.30, 0.32, 0.37};
constexpr Rgb KnobValue{0.95, 0.62, 0.18};
constexpr Rgb KnobFace{0.23, 0.24, 0.28};
constexpr Rgb OwnRow{0.13, 0.14, 0.17};

void Source(cairo_t* cr, Rgb c)
{
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Errors from a window that the host has already destroyed with its own are expected
// while the UI closes; errors of every other connection go on to the handler before.
Display* closingDisplay = nullptr;
// Set just before the closing handler is installed in ~Ui, and put back from here once the window
// is gone.
XErrorHandler handlerBefore = nullptr;

// Xlib has one error handler for the whole process, which the host shares, so the connection is
// compared before an error is swallowed.
int IgnoreClosingErrors(Display* display, XErrorEvent* error)
{
    if (display == closingDisplay) return 0;
    return handlerBefore != nullptr ? handlerBefore(display, error) : 0;
}

// The display's scale when the host tells none: its Xft.dpi resource, else its screen's
// size, over the 96 dpi the window's sizes are drawn for, in quarters, never below 1.
double DisplayScale(Display* display)
{
    double dpi = 0;
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        XrmDatabase db = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (db != nullptr && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr)
            dpi = std::atof(value.addr);
        if (db != nullptr) XrmDestroyDatabase(db);
    }
    const int screen = DefaultScreen(display);
    if (dpi <= 0 && DisplayWidthMM(display, screen) > 0)
        dpi = DisplayWidth(display, screen) * 25.4 / DisplayWidthMM(display, screen);
    return std::clamp(std::round(dpi / 96.0 * 4) / 4, 1.0, 4.0);
}

class Ui {
public:
    Ui(bool isStereo, LV2UI_Write_Function writeFunction, LV2UI_Controller uiController, LV2_URID_Map* map,
       double hostScale)
        : stereo(isStereo), write(writeFunction), controller(uiController), urids(map), panel(isStereo),
          scale(hostScale)
    {
    }
    ~Ui();
    Ui(const Ui&) = delete;
    Ui& operator=(const Ui&) = delete;

    bool Open(Window parent, const LV2UI_Resize* hostResize);
    Window Widget() const { return window; }
    void PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
    int Idle();
    int Resize(int w, int h);

private:
    void Handle(const XEvent& e);
    // The layout in the window's own units: its pixels over the scale.
    PanelLayout Layout() const { return LayOut(stereo, Units(width), Units(height)); }
    int Units(int pixels) const { return static_cast<int>(std::lround(pixels / scale)); }
    int Pixels(int units) const { return static_cast<int>(std::lround(units * scale)); }
    void WriteControl(int control);
    void SendFlags();
    void Redraw();
    void DrawControls(cairo_t* cr, const PanelLayout& layout);
    void DrawView(cairo_t* cr, const Box& box);
    void DrawStrip(cairo_t* cr, const PanelLayout& layout);
    void DrawEntry(cairo_t* cr, const Box& b);
    void DrawTooltip(cairo_t* cr);
    void Hover(const PanelLayout& layout, int x, int y);

    bool stereo;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    AnalyzerUrids urids;
    ControlPanel panel;
    std::unique_ptr<AnalyzerView> view;
    LevelHistory levels;
    // The analyzer's tab instead of the gain view (stereo only); the host's bypass.
    bool analyzerShown = false;
    // The plug-in's sample rate, once it has told it (0 before): the analyzer's time axis.
    int sampleRate = 0;
    bool bypassed = false;
    // Window pixels per unit of the layout: the host's ui:scaleFactor, else the display's.
    double scale;
    // The control the pointer rests on, since when and where, and whether its tooltip shows.
    int hovered = -1;
    std::chrono::steady_clock::time_point hoverStart{};
    int hoverX = 0, hoverY = 0;
    bool tooltipShown = false;

    Display* display = nullptr;
    Window window = 0;
    bool windowGone = false;
    int width = 0, height = 0;
    cairo_surface_t* target = nullptr;
    // The analyzer view's pixels in the window's colours, which viewSurface shows.
    std::vector<std::uint32_t> shownPixels;
    // Wraps the view's pixel vector without copying it, so it has to be destroyed while the view
    // still exists.
    cairo_surface_t* viewSurface = nullptr;
    bool dirty = true;
};

bool Ui::Open(Window parent, const LV2UI_Resize* hostResize)
{
    if (stereo) view = std::make_unique<AnalyzerView>();
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const int screen = DefaultScreen(display);
    if (parent == 0) parent = RootWindow(display, screen);
    if (!(scale > 0)) scale = DisplayScale(display);
    width = Pixels(DefaultWidth(stereo));
    height = Pixels(DefaultHeight(stereo));
    window = XCreateSimpleWindow(display, parent, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 BlackPixel(display, screen), WhitePixel(display, screen));
    XSelectInput(display, window,
                 ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     LeaveWindowMask | StructureNotifyMask);
    XSizeHints hints{};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = Pixels(SmallestWidth);
    hints.min_height = Pixels(SmallestHeight(stereo));
    hints.base_width = width;
    hints.base_height = height;
    XSetWMNormalHints(display, window, &hints);
    XStoreName(display, window, stereo ? "Quenvar Stereo" : "Quenvar Mono");
    XMapRaised(display, window);
    target = cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), width, height);
    if (view != nullptr) {
        shownPixels.assign(static_cast<std::size_t>(AnalyzerView::StrideWords) * AnalyzerView::Height, 0);
        viewSurface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(shownPixels.data()), CAIRO_FORMAT_RGB24, AnalyzerView::Width,
            AnalyzerView::Height, AnalyzerView::StrideWords * 4);
    }
    if (hostResize != nullptr) hostResize->ui_resize(hostResize->handle, width, height);
    XFlush(display);

    // The history so far, and the flags the plug-in keeps; columns follow as recorded.
    if (stereo && urids.map != nullptr) {
        std::uint64_t message[8];
        const std::uint32_t size = BareHistoryRequest(urids, message, sizeof message);
        if (size > 0) write(controller, StereoControlAtomPort, size, urids.eventTransfer, message);
    }
    return true;
}

Ui::~Ui()
{
    // The surfaces go first: `target` needs the connection still open, and the view's pixels are
    // freed only after this body has run.
    if (viewSurface != nullptr) cairo_surface_destroy(viewSurface);
    if (target != nullptr) cairo_surface_destroy(target);
    if (display == nullptr) return;
    // The host may have destroyed its window, and with it this one, already.
    XSync(display, False);
    // The round trip before this loop brings in events still on their way, so a DestroyNotify that
    // Idle never got to see is found here.
    while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == DestroyNotify && e.xdestroywindow.window == window) windowGone = true;
    }
    closingDisplay = display;
    handlerBefore = XSetErrorHandler(IgnoreClosingErrors);
    if (!windowGone) XDestroyWindow(display, window);
    // Errors arrive asynchronously. This round trip makes one from XDestroyWindow arrive while the
    // closing handler is still installed; without it the error could reach the host's handler and
    // end the process. True also drops the events left in the queue.
    XSync(display, True);
    XSetErrorHandler(handlerBefore);
    closingDisplay = nullptr;
    XCloseDisplay(display);
}

void Ui::WriteControl(int control)
{
    if (control < 0) return;
    const auto c = static_cast<ControlId>(control);
    const float value = panel.Value(c);
    write(controller, ControlPort(stereo, c), sizeof value, 0, &value);
    dirty = true;
}

// Called after a key press only. Flags that arrive from the plug-in go straight to the view and
// are not sent back, which would start an echo between the two.
void Ui::SendFlags()
{
    if (urids.map == nullptr || view == nullptr) return;
    std::uint64_t message[8];
    const std::uint32_t size = BareFlags(urids, view->Flags(), message, sizeof message);
    if (size > 0) write(controller, StereoControlAtomPort, size, urids.eventTransfer, message);
}

void Ui::PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    if (format == 0 && size == sizeof(float)) {
        if (port == EnabledPort(stereo)) {
            // As the plug-in reads it: 0 or below bypasses.
            const bool off = *static_cast<const float*>(buffer) <= 0.0f;
            dirty = dirty || off != bypassed;
            bypassed = off;
            return;
        }
        for (int k = 0; k < AllControlCount; ++k) {
            const auto c = static_cast<ControlId>(k);
            if (panel.Has(c) && port == ControlPort(stereo, c) &&
                panel.SetFromPort(c, *static_cast<const float*>(buffer)))
                dirty = true;
        }
        return;
    }
    if (port != NotifyAtomPort(stereo) || format == 0 || format != urids.eventTransfer) return;
    const auto* atom = static_cast<const LV2_Atom*>(buffer);
    if (size < sizeof(LV2_Atom) || sizeof(LV2_Atom) + atom->size > size) return;
    const AnalyzerMessage m = ReadAnalyzerMessage(urids, atom);
    if (m.kind == MessageKind::Levels) {
        levels.Receive(m.levels);
        dirty = true;
    }
    if (view == nullptr) return;
    if (m.kind == MessageKind::Column) view->Receive(m.sequence, m.index, m.column);
    if (m.kind == MessageKind::Flags) view->SetFlags(m.flags);
    if (m.kind == MessageKind::Rate && m.rate != sampleRate) {
        sampleRate = m.rate;
        dirty = true;
    }
}

// The letters as AnalyzerKeyDown takes them: Win32's virtual-key codes, upper case.
unsigned VirtualKey(KeySym sym)
{
    // For example, q is 16 letters after a, giving 16 + 0x41 = 0x51. Other keys give 0, which
    // Handle ignores.
    if (sym >= XK_a && sym <= XK_z) return static_cast<unsigned>(sym - XK_a) + 0x41;
    if (sym >= XK_A && sym <= XK_Z) return static_cast<unsigned>(sym - XK_A) + 0x41;
    return 0;
}

void Ui::Handle(const XEvent& e)
{
    const PanelLayout layout = Layout();
    switch (e.type) {
    case Expose:
        dirty = true;
        break;
    case ConfigureNotify:
        if (e.xconfigure.window != window) break;
        if (e.xconfigure.width != width || e.xconfigure.height != height) {
            width = e.xconfigure.width;
            height = e.xconfigure.height;
            cairo_xlib_surface_set_size(target, width, height);
            dirty = true;
        }
        break;
    case DestroyNotify:
        if (e.xdestroywindow.window == window) windowGone = true;
        break;
    case KeyPress: {
        XKeyEvent key = e.xkey;
        char typed[8] = {};
        KeySym sym = 0;
        const int n = XLookupString(&key, typed, sizeof typed - 1, &sym, nullptr);
        const bool enter = sym == XK_Return || sym == XK_KP_Enter;
        if (panel.Entering() >= 0) {
            // The field takes every key while it is open.
            if (enter) {
                WriteControl(panel.CommitEntry());
            } else if (sym == XK_Escape) {
                panel.CancelEntry();
            } else if (sym == XK_BackSpace) {
                panel.Erase();
            } else if (n > 0) {
                panel.Type(std::string(typed, static_cast<std::size_t>(n)));
            }
            dirty = true;
            break;
        }
        if (enter && panel.Focused() >= 0) {
            dirty = panel.OpenEntry(static_cast<ControlId>(panel.Focused())) || dirty;
            break;
        }
        const unsigned code = VirtualKey(XLookupKeysym(&key, 0));
        if (view != nullptr && analyzerShown && code != 0 && view->KeyDown(code)) SendFlags();
        break;
    }
    case ButtonPress: {
        const bool fine = (e.xbutton.state & ShiftMask) != 0;
        const int x = Units(e.xbutton.x), y = Units(e.xbutton.y);
        if (e.xbutton.button == Button1 && stereo) {
            for (int k = 0; k < 2; ++k)
                if (layout.tabs[k].Contains(x, y)) analyzerShown = k == 1;
        }
        if (tooltipShown) dirty = true;
        hovered = -1;
        tooltipShown = false;
        if (e.xbutton.button == Button1) {
            WriteControl(panel.Press(layout, x, y, e.xbutton.time, fine));
            // Keys go to the view once it has been clicked.
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
        } else if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
            WriteControl(panel.Scroll(layout, x, y, e.xbutton.button == Button4 ? 1 : -1, fine));
        }
        dirty = true;
        break;
    }
    case ButtonRelease:
        if (e.xbutton.button == Button1) panel.Release();
        break;
    case MotionNotify:
        if ((e.xmotion.state & Button1Mask) == 0) {
            Hover(layout, Units(e.xmotion.x), Units(e.xmotion.y));
            break;
        }
        WriteControl(panel.Drag(Units(e.xmotion.x), Units(e.xmotion.y), (e.xmotion.state & ShiftMask) != 0));
        break;
    case LeaveNotify:
        Hover(layout, -1, -1);
        break;
    default:
        break;
    }
}

int Ui::Idle()
{
    if (display == nullptr) return 1;
    // A round trip first: every event the server queued for this window before the host's
    // idle call has then arrived, and is handled in this call rather than the next.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        Handle(e);
    }
    if (view != nullptr && view->Paint() && analyzerShown) dirty = true;
    if (hovered >= 0 && !tooltipShown &&
        std::chrono::steady_clock::now() - hoverStart >= std::chrono::milliseconds(TooltipMilliseconds)) {
        tooltipShown = true;
        dirty = true;
    }
    if (dirty && !windowGone) Redraw();
    return 0;
}

int Ui::Resize(int w, int h)
{
    if (display == nullptr || windowGone) return 1;
    // X rejects a width or height of 0, hence the lower limit of 1. The new size is taken over
    // when its ConfigureNotify comes through Idle.
    XResizeWindow(display, window, static_cast<unsigned>(std::max(w, 1)), static_cast<unsigned>(std::max(h, 1)));
    XFlush(display);
    return 0;
}

void Ui::DrawView(cairo_t* cr, const Box& box)
{
    if (viewSurface == nullptr || box.width <= 0 || box.height <= 0) return;
    cairo_surface_flush(viewSurface);
    view->Show(shownPixels.data());
    cairo_surface_mark_dirty(viewSurface);
    cairo_save(cr);
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
    cairo_clip(cr);
    cairo_translate(cr, box.x, box.y);
    const double sx = static_cast<double>(box.width) / AnalyzerView::Width;
    const double sy = static_cast<double>(box.height) / AnalyzerView::Height;
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, viewSurface, 0, 0);
    // At its own size the view is the painter's pixels exactly, in the window's colours;
    // scaled, it is filtered.
    cairo_pattern_set_filter(cairo_get_source(cr), sx == 1.0 && sy == 1.0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Over the analyzer view's bottom rows: the time its columns span, a tick and a label every
// SweepTickSeconds from the left edge, as the view sweeps across; nothing before the rate
// is known.
void DrawSweepAxis(cairo_t* cr, const Box& box, int rate)
{
    if (rate <= 0 || box.width <= 0) return;
    const double tick = SweepTickSeconds * rate / ColumnSpacing * box.width / AnalyzerView::Width;
    if (!(tick >= 24.0)) return;
    cairo_save(cr);
    cairo_set_font_size(cr, 10);
    Source(cr, PanelText);
    const double bottom = box.y + box.height;
    for (int k = 1; k * tick < box.width - 30; ++k) {
        const double x = std::floor(box.x + k * tick);
        cairo_rectangle(cr, x, bottom - 6, 1, 6);
        cairo_fill(cr);
        char text[16];
        std::snprintf(text, sizeof text, "%g s", k * SweepTickSeconds);
        cairo_move_to(cr, x + 3, bottom - 4);
        cairo_show_text(cr, text);
    }
    cairo_restore(cr);
}

// Centred on x, in a smaller size where the text would be wider than the room it has.
void CentredText(cairo_t* cr, const std::string& text, double x, double y, double room)
{
    cairo_set_font_size(cr, 12);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    if (extents.width > room && extents.width > 0) {
        // A text 200 wide in a room of 160 gets 12 * 160 / 200 = 9.6. The size stops at 7, so a
        // very long text can still overrun its room. It is measured again because centring needs
        // the new width.
        cairo_set_font_size(cr, std::max(7.0, 12 * room / extents.width));
        cairo_text_extents(cr, text.c_str(), &extents);
    }
    // The bearing is the gap between the starting point and the first ink; taking it off centres
    // the visible part.
    cairo_move_to(cr, x - extents.width / 2 - extents.x_bearing, y);
    cairo_show_text(cr, text.c_str());
}

// A knob turns through 270 degrees, from the lower left to the lower right.
void DrawKnob(cairo_t* cr, double x, double y, double r, double fraction)
{
    const double start = 0.75 * M_PI;
    const double sweep = 1.5 * M_PI;
    Source(cr, KnobFace);
    cairo_arc(cr, x, y, r - 4, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_line_width(cr, 4);
    Source(cr, KnobTrack);
    cairo_arc(cr, x, y, r, start, start + sweep);
    cairo_stroke(cr);
    Source(cr, KnobValue);
    cairo_arc(cr, x, y, r, start, start + sweep * fraction);
    cairo_stroke(cr);
    const double a = start + sweep * fraction;
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + (r - 4) * std::cos(a), y + (r - 4) * std::sin(a));
    cairo_stroke(cr);
}

// A choice's labels side by side, the chosen one lit as a knob's value is.
void DrawSegments(cairo_t* cr, ControlId c, const Box* segments, int count, int chosen)
{
    const ControlSpec& s = Control(c);
    for (int k = 0; k < count && k < static_cast<int>(s.labels.size()); ++k) {
        // the plug-ins' own names where they differ from the host's (the machine's Bypass)
        const Box& b = segments[k];
        cairo_rectangle(cr, b.x + 1, b.y, b.width - 2, b.height);
        Source(cr, k == chosen ? KnobValue : KnobFace);
        cairo_fill(cr);
        Source(cr, k == chosen ? Panel : PanelText);
        CentredText(cr, PortChoiceLabel(c, k), b.x + b.width / 2.0, b.y + b.height / 2.0 + 4, b.width - 6);
    }
}

// A move of the pointer without a button: a new control under it starts the tooltip's wait
// again, and hides a tooltip shown.
void Ui::Hover(const PanelLayout& layout, int x, int y)
{
    const int k = x < 0 ? -1 : panel.ControlAt(layout, x, y);
    if (k == hovered) return;
    if (tooltipShown) dirty = true;
    hovered = k;
    hoverStart = std::chrono::steady_clock::now();
    hoverX = x;
    hoverY = y;
    tooltipShown = false;
}

// The comment of the control the pointer rests on, in a box above the pointer, kept
// inside the window.
void Ui::DrawTooltip(cairo_t* cr)
{
    if (!tooltipShown || hovered < 0) return;
    const char* text = Control(static_cast<ControlId>(hovered)).comment;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    const int w = Units(width);
    const double boxW = std::min(e.x_advance + 16, static_cast<double>(w));
    const double boxH = 24;
    const double x = std::clamp(hoverX - boxW / 2, 0.0, std::max(0.0, w - boxW));
    const double y = std::max(0.0, hoverY - boxH - 12);
    cairo_rectangle(cr, x, y, boxW, boxH);
    cairo_set_source_rgb(cr, TooltipGround.r, TooltipGround.g, TooltipGround.b);
    cairo_fill_preserve(cr);
    Source(cr, KnobValue);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Source(cr, PanelText);
    cairo_move_to(cr, x + 8 - e.x_bearing, y + 16);
    cairo_show_text(cr, text);
}

// The typed entry's field: its text and a caret, the frame red while the text is no value.
void Ui::DrawEntry(cairo_t* cr, const Box& b)
{
    cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.width - 1, b.height - 1);
    cairo_set_source_rgb(cr, ViewGround.r, ViewGround.g, ViewGround.b);
    cairo_fill_preserve(cr);
    const Rgb frame = panel.EntryRejected() ? BadgeColour : KnobValue;
    cairo_set_source_rgb(cr, frame.r, frame.g, frame.b);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const std::string text = panel.EntryText() + "|";
    Source(cr, PanelText);
    CentredText(cr, text, b.x + b.width / 2.0, b.y + b.height - 5, b.width - 6);
}

void Ui::DrawControls(cairo_t* cr, const PanelLayout& layout)
{
    // The processor's own controls on a shade of their own, apart from the host's six.
    Source(cr, OwnRow);
    cairo_rectangle(cr, layout.ownRow.x, layout.ownRow.y, layout.ownRow.width, layout.ownRow.height);
    cairo_fill(cr);
    // The groups: a line between neighbours, and each one's name up along its left edge,
    // in the margin the centred controls leave.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 9);
    for (int g = 0; g < layout.groupCount; ++g) {
        const Box& b = layout.groups[g].box;
        if (b.x > 0) {
            Source(cr, KnobTrack);
            cairo_rectangle(cr, b.x, b.y + 6, 1, b.height - 12);
            cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, ScaleText.r, ScaleText.g, ScaleText.b);
        // In capitals, so that the names read as headings, not as controls.
        std::string caption = GroupNames[static_cast<int>(layout.groups[g].group)];
        for (char& ch : caption) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        cairo_text_extents_t e;
        cairo_text_extents(cr, caption.c_str(), &e);
        cairo_save(cr);
        cairo_translate(cr, b.x + 12, b.y + (b.height + e.x_advance) / 2);
        cairo_rotate(cr, -M_PI / 2);
        cairo_move_to(cr, 0, 0);
        cairo_show_text(cr, caption.c_str());
        cairo_restore(cr);
    }
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (int k = 0; k < AllControlCount; ++k) {
        const auto c = static_cast<ControlId>(k);
        if (!panel.Has(c)) continue;
        const Box& b = layout.controls[k];
        const double x = layout.knobX[k];
        const double y = layout.knobY[k];
        const double r = k < ControlCount ? layout.knobRadius : layout.ownKnobRadius;
        const double room = b.width - 8;
        // Every name of a row on one line, knobs' and choices' alike.
        Source(cr, PanelText);
        CentredText(cr, ControlPanel::Name(c), x, y - r - 12, room);
        if (WidgetOf(c) == Widget::Segments) {
            DrawSegments(cr, c, layout.segments[k], panel.Largest(c) + 1, panel.Step(c));
            continue;
        }
        if (panel.Entering() == k) {
            DrawEntry(cr, layout.valueText[k]);
        } else {
            CentredText(cr, panel.Text(c), x, y + r + 22, room);
        }
        DrawKnob(cr, x, y, r, panel.Position(c) / panel.Largest(c));
    }
}

// The tabs (stereo), the meters, and the badge while the host bypasses the plug-in.
void Ui::DrawStrip(cairo_t* cr, const PanelLayout& layout)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    if (stereo) {
        for (int k = 0; k < 2; ++k) {
            const Box& b = layout.tabs[k];
            const bool chosen = (k == 1) == analyzerShown;
            cairo_rectangle(cr, b.x + 1, b.y, b.width - 2, b.height);
            Source(cr, chosen ? KnobValue : KnobFace);
            cairo_fill(cr);
            Source(cr, chosen ? Panel : PanelText);
            CentredText(cr, TabNames[k], b.x + b.width / 2.0, b.y + b.height / 2.0 + 4, b.width - 6);
        }
    }
    if (!analyzerShown) {
        DrawMeters(cr, layout, levels.Meters(), bypassed);
        return;
    }
    // On the analyzer's tab, the key to its curves where the meters were: two rows of four,
    // each colour on a light swatch, as the curves are drawn on white.
    const Box& first = layout.meters[0];
    const Box& last = layout.meters[MeterCount - 1];
    const double room = (last.x + last.width - first.x) / 4.0;
    cairo_set_font_size(cr, 10);
    for (int k = 0; k < 8; ++k) {
        const double x = first.x + (k % 4) * room;
        const int row = k / 4;
        const double y = layout.strip.y + 4 + row * 15;
        const std::uint32_t ground = ShownColour(0xFFFFFF), shown = ShownColour(CurveKey[k].painted);
        cairo_set_source_rgb(cr, (ground >> 16) / 255.0, ((ground >> 8) & 0xFF) / 255.0, (ground & 0xFF) / 255.0);
        cairo_rectangle(cr, x, y + 1, 22, 10);
        cairo_fill(cr);
        const CurveKeyEntry& e = CurveKey[k];
        cairo_set_source_rgb(cr, (shown >> 16) / 255.0, ((shown >> 8) & 0xFF) / 255.0, (shown & 0xFF) / 255.0);
        cairo_rectangle(cr, x + 2, y + 4, 18, 4);
        cairo_fill(cr);
        Source(cr, PanelText);
        cairo_move_to(cr, x + 27, y + 10);
        cairo_show_text(cr, e.name);
    }
    DrawMeters(cr, layout, levels.Meters(), bypassed, false);
}

void Ui::Redraw()
{
    dirty = false;
    // Drawn off screen first, so the window never shows half a frame.
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(frame);
    Source(cr, Panel);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    const PanelLayout layout = Layout();
    if (stereo && analyzerShown) {
        DrawView(cr, layout.view);
        DrawSweepAxis(cr, layout.view, sampleRate);
    } else {
        DrawGainView(cr, layout.view, levels);
    }
    DrawStrip(cr, layout);
    DrawControls(cr, layout);
    DrawTooltip(cr);
    cairo_destroy(cr);

    cairo_t* out = cairo_create(target);
    cairo_set_source_surface(out, frame, 0, 0);
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_destroy(frame);
    cairo_surface_flush(target);
    // The frame is on the server when idle returns; one round trip a frame drawn.
    XSync(display, False);
}

// The host's array ends with a null pointer, and the array itself may be null. A feature that is
// absent and one with null data both give null.
const void* Feature(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// The host's ui:scaleFactor among its options; 0 where it tells none.
double HostScale(const LV2_Feature* const* features, LV2_URID_Map* map)
{
    const auto* options = static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
    if (options == nullptr || map == nullptr) return 0;
    const LV2_URID key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->key != key || o->type != floatType || o->size != sizeof(float) || o->value == nullptr) continue;
        const float f = *static_cast<const float*>(o->value);
        if (f >= 0.5f && f <= 8.0f) return f;
    }
    return 0;
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor* descriptor, const char*, const char*,
                         LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features)
{
    const bool stereo = std::strcmp(descriptor->URI, StereoUiUri) == 0;
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(Feature(features, LV2_URID__map)));
    if (stereo && map == nullptr) return nullptr;
    const auto parent = reinterpret_cast<Window>(Feature(features, LV2_UI__parent));
    const auto* resize = static_cast<const LV2UI_Resize*>(Feature(features, LV2_UI__resize));
    Ui* ui = new (std::nothrow) Ui(stereo, writeFunction, controller, map, HostScale(features, map));
    if (ui == nullptr) return nullptr;
    if (!ui->Open(parent, resize)) {
        delete ui;
        return nullptr;
    }
    // An X11 UI's widget is its window's id, handed over as a pointer.
    *widget = reinterpret_cast<LV2UI_Widget>(ui->Widget()); // NOLINT(performance-no-int-to-ptr)
    return ui;
}

void Cleanup(LV2UI_Handle handle)
{
    delete static_cast<Ui*>(handle);
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    static_cast<Ui*>(handle)->PortEvent(port, size, format, buffer);
}

int IdleCallback(LV2UI_Handle handle)
{
    return static_cast<Ui*>(handle)->Idle();
}

int ResizeCallback(LV2UI_Feature_Handle handle, int w, int h)
{
    return static_cast<Ui*>(handle)->Resize(w, h);
}

const LV2UI_Idle_Interface IdleInterface = {IdleCallback};
// The handle is null because this table is shared by all instances; the host passes the UI's own
// handle when it calls the function.
const LV2UI_Resize ResizeInterface = {nullptr, ResizeCallback};

const void* ExtensionData(const char* uri)
{
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &IdleInterface;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &ResizeInterface;
    return nullptr;
}

// Both entries share the same functions; Instantiate tells mono from stereo by the descriptor's
// URI.
const LV2UI_Descriptor Descriptors[] = {
    {MonoUiUri, Instantiate, Cleanup, PortEvent, ExtensionData},
    {StereoUiUri, Instantiate, Cleanup, PortEvent, ExtensionData},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    // Hosts count up from 0 until they get null, so the limit must match the number of entries in
    // Descriptors.
    return index < 2 ? &Descriptors[index] : nullptr;
}
